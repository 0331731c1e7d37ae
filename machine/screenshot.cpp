// The screenshot of the emulated monitor: a 640 × 200 PNG, one image pixel per
// screen pixel, indexed in the RGBI palette, with a pHYs chunk giving the shape of
// the PC1512 monitor's pixels (5 wide to 12 tall) for viewers that honour it. It is
// written through the safe file replacement, like the plane image export.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "machine/file_replace.h"
#include "machine/pc1512.h"

namespace {

// Pixels per unit across and down: a pixel 5 wide and 12 tall.
constexpr png_uint_32 pixels_per_unit_x = 12;
constexpr png_uint_32 pixels_per_unit_y = 5;

// What the PNG is written from and the first failure of its stream.
struct PngOutput {
    const uint8_t* colours;
    std::FILE* file;
    int error;
};

void put_bytes(png_structp png, png_bytep bytes, size_t length) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, length, output->file) != length) {
        output->error = errno;
        png_error(png, nullptr);
    }
}

// The stream is flushed once the whole file is out.
void flush_nothing(png_structp) {}

// libpng reports its errors by longjmp; the error number is kept by put_bytes, and
// printing libpng's own text would add a second message.
void quiet_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp) {}

// Writes the PNG; libpng's longjmp means this function holds no objects with
// destructors. A failure that is not the stream's is libpng running out of memory.
int write_png(std::FILE* file, void* context) {
    auto* output = static_cast<PngOutput*>(context);
    output->file = file;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (png == nullptr) {
        return ENOMEM;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return output->error != 0 ? output->error : ENOMEM;
    }
    png_set_write_fn(png, output, put_bytes, flush_nothing);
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
        png_write_row(png, output->colours + y * screen_width);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

int machine_write_screenshot(const char* path) {
    const std::vector<uint8_t> colours = machine_screen_colours();
    PngOutput output{colours.data(), nullptr, 0};
    return machine_replace_file(path, write_png, &output);
}
