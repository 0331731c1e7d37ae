// The screenshot of the emulated monitor: a 640 × 200 PNG, one image pixel per
// screen pixel, indexed in the RGBI palette, with a pHYs chunk giving the shape of
// the PC1512 monitor's pixels (5 wide to 12 tall) for viewers that honour it.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "machine/pc1512.h"

namespace {

// Pixels per unit across and down: a pixel 5 wide and 12 tall.
constexpr png_uint_32 pixels_per_unit_x = 12;
constexpr png_uint_32 pixels_per_unit_y = 5;

// Writes the PNG to an open stream. libpng reports its errors by longjmp, so this
// function holds no objects with destructors.
int write_png(std::FILE* file, const uint8_t* colours) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (errno == 0) {
            errno = EIO;
        }
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(colour);
        palette[colour] = {png_byte(rgb >> 16), png_byte(rgb >> 8), png_byte(rgb)};
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_pHYs(png, info, pixels_per_unit_x, pixels_per_unit_y, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < screen_height; ++y) {
        png_write_row(png, colours + y * screen_width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

int machine_write_screenshot(const char* path) {
    const std::vector<uint8_t> colours = machine_screen_colours();
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return 0;
    }
    errno = 0;
    int ok = write_png(file, colours.data());
    int saved_errno = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = 0;
        saved_errno = errno;
    }
    errno = saved_errno;
    return ok;
}
