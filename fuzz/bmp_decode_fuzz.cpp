// Fuzz target: picprep's own BMP reader on arbitrary bytes as the whole file. Every
// input either is refused with a reason or decodes to exactly width × height pixels
// of the bands it says, within the pixel limit it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picprep/bmp_decode.h"

namespace {

// Small enough that a header claiming a large picture is refused, not decoded.
constexpr double fuzz_pixel_limit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    DecodedBmp bmp;
    if (!decode_bmp(file, fuzz_pixel_limit, &bmp).empty()) {
        return 0;
    }
    const bool whole =
        bmp.width > 0 && bmp.height > 0 && (bmp.bands == 3 || bmp.bands == 4) &&
        double(bmp.width) * bmp.height <= fuzz_pixel_limit &&
        bmp.pixels.size() == size_t(bmp.width) * size_t(bmp.height) * size_t(bmp.bands);
    if (!whole) {
        std::fprintf(stderr, "decoded %d x %d x %d into %zu bytes\n", bmp.width, bmp.height,
                     bmp.bands, bmp.pixels.size());
        std::abort();
    }
    return 0;
}
