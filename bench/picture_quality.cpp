// How close screens come to the picture they stand for, as the eye sees them on the
// monitor: the mean CIEDE2000 of the eye model at 28.3, 20 and 40 screen columns per
// degree, for each plane image file against the original picture fitted at its shape
// into a 640 × 480 (4:3) PPM. Prints one line per screen: its name and the three.
//
//   picture_quality ORIGINAL.ppm SCREEN.4pl...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "picprep/eye_model.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"

namespace {

constexpr double distances[] = {28.3, 20, 40};
constexpr int seen_width = 640;
constexpr int seen_height = 480;

// A binary PPM of 8- or 16-bit sRGB samples without comments, as ImageMagick writes
// one with -strip, in linear light.
bool read_ppm(const std::string& file, SeenPicture* picture) {
    const Bytes bytes = read_file(file);
    int width = 0, height = 0, maximum = 0, used = 0;
    const std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 40));
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3 ||
        width != seen_width || height != seen_height || maximum < 1 || maximum > 65535) {
        return false;
    }
    const size_t sample = maximum > 255 ? 2 : 1;
    const size_t start = size_t(used) + 1;
    const size_t count = size_t(width) * size_t(height) * 3;
    if (bytes.size() < start + count * sample) {
        return false;
    }
    std::vector<float> table(size_t(maximum) + 1);
    for (int v = 0; v <= maximum; ++v) {
        const double s = double(v) / maximum;
        table[size_t(v)] = float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
    }
    picture->width = width;
    picture->height = height;
    picture->rgb.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = &bytes[start + i * sample];
        const int v = sample == 2 ? at[0] << 8 | at[1] : at[0];
        picture->rgb[i] = table[size_t(std::min(v, maximum))];
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: picture_quality ORIGINAL.ppm SCREEN.4pl...\n", stderr);
        return 2;
    }
    SeenPicture original;
    if (!read_ppm(argv[1], &original)) {
        std::fprintf(stderr, "%s: not a 640 x 480 binary PPM\n", argv[1]);
        return 1;
    }
    EyeImage seen[3];
    for (int d = 0; d < 3; ++d) {
        seen[d] = eye_image(original, distances[d]);
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const Bytes file = read_file(argv[i]);
        if (file.size() != plane_file_size) {
            std::fprintf(stderr, "%s: not a plane image file\n", argv[i]);
            status = 1;
            continue;
        }
        const Bytes screen = colours_from_planes(file);
        const SeenPicture shown = see_screen(screen.data(), seen_width, seen_height);
        std::printf("%s", argv[i]);
        for (int d = 0; d < 3; ++d) {
            std::printf(" %.4f", eye_difference(eye_image(shown, distances[d]), seen[d]));
        }
        std::printf("\n");
    }
    return status;
}
