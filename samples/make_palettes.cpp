// Writes the palettes for preparing pictures: the colours a BMP file must hold to
// show each of the PC1512's reachable colours, as a GIMP palette and as a 15 × 1 PNG
// for ImageMagick's -remap, and the same 15 colours as the monitor shows them, a
// 15 × 1 PNG to dither against before each pixel is written as its file colour. Each is the
// monitor's RGBI colour, the one the screenshot shows, moved just far enough to reduce to that
// colour by the thresholds of both 4- and 8-bit bitmaps: a set plane needs a component above 128,
// intensity one above 192, and a colour without intensity none above 192. Only brown moves: it
// shows as #AA5500, but a file colour with green at 0x55 is red, so its green becomes 129. Colour
// 8, intensity alone, cannot be reached at all: a component above 192 also sets its own plane.
//
// Usage: make_palettes <output.gpl> <output.png> <monitor.png>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/emulated/pc1512.h"
#include "viewer/colour_reduction.h"

namespace {

constexpr int colours = 16;
constexpr int unreachable = 8;
constexpr uint8_t plane_floor = 129;    // the lowest component that sets a plane
constexpr uint8_t plain_ceiling = 192;  // the highest that leaves intensity clear
constexpr uint8_t clear_ceiling = 127;  // the highest that sets no plane at 4 bits
constexpr uint8_t bright_floor = 193;   // the lowest that sets intensity

const char* const colour_names[colours] = {
    "black",     "blue",          "green",     "cyan",       "red",         "magenta",
    "brown",     "light grey",    "dark grey", "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",    "white"};

struct Rgb {
    uint8_t red, green, blue;
};

uint8_t clamp(uint8_t value, uint8_t low, uint8_t high) {
    return value < low ? low : value > high ? high : value;
}

// The file component nearest to the monitor's that gives the plane bit wanted.
uint8_t file_component(uint8_t shown, bool plane, bool bright) {
    if (!plane) {
        return clamp(shown, 0, clear_ceiling);
    }
    return clamp(shown, plane_floor, bright ? 255 : plain_ceiling);
}

Rgb file_colour(int colour) {
    const uint32_t rgb = machine_rgb(uint8_t(colour));
    const bool bright = colour & 8;
    return {file_component(uint8_t(rgb >> 16), colour & 4, bright),
            file_component(uint8_t(rgb >> 8), colour & 2, bright),
            file_component(uint8_t(rgb), colour & 1, bright)};
}

int colour_number(const GroupBytes& g) {
    return (g.blue & 1) | (g.green & 1) << 1 | (g.red & 1) << 2 | (g.intensity & 1) << 3;
}

// The colour each file colour shows at 4 and at 8 bits, by the viewer's own
// reduction; both must be the colour it stands for.
bool reduces_to_itself(int colour, const Rgb& c) {
    palette.bytes[0] = c.blue;
    palette.bytes[1] = c.green;
    palette.bytes[2] = c.red;
    const bool bright = c.red >= bright_floor || c.green >= bright_floor || c.blue >= bright_floor;
    GroupBytes four{};
    GroupBytes eight{};
    map_pixel_4bit(0, &four);
    map_pixel_8bit(0, &eight);
    return bright == bool(colour & 8) && colour_number(four) == colour &&
           colour_number(eight) == colour;
}

bool write_gpl(const char* path, const std::vector<int>& numbers, const std::vector<Rgb>& rgb) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "GIMP Palette\nName: Amstrad PC1512\nColumns: %zu\n", numbers.size());
    std::fputs("# The BMP file colours that picshow shows as each reachable colour.\n", file);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint32_t shown = machine_rgb(uint8_t(numbers[i]));
        std::fprintf(file, "%3d %3d %3d\t%d %s (shown as #%06X)\n", rgb[i].red, rgb[i].green,
                     rgb[i].blue, numbers[i], colour_names[numbers[i]], unsigned(shown));
    }
    return std::fclose(file) == 0;
}

bool write_png(const char* path, const std::vector<Rgb>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(rgb.size());
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: make_palettes <output.gpl> <output.png> <monitor.png>\n", stderr);
        return 1;
    }
    std::vector<int> numbers;
    std::vector<Rgb> rgb;
    std::vector<Rgb> shown;
    for (int colour = 0; colour < colours; ++colour) {
        if (colour == unreachable) {
            continue;
        }
        const Rgb c = file_colour(colour);
        if (!reduces_to_itself(colour, c)) {
            std::fprintf(stderr, "make_palettes: no file colour shows colour %d\n", colour);
            return 1;
        }
        numbers.push_back(colour);
        rgb.push_back(c);
        const uint32_t monitor = machine_rgb(uint8_t(colour));
        shown.push_back({uint8_t(monitor >> 16), uint8_t(monitor >> 8), uint8_t(monitor)});
    }
    if (!write_gpl(argv[1], numbers, rgb)) {
        std::perror(argv[1]);
        return 1;
    }
    for (int output = 2; output <= 3; ++output) {
        if (!write_png(argv[output], output == 2 ? rgb : shown)) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[output]);
            return 1;
        }
    }
    return 0;
}
