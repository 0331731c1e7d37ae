// The screenshot of the emulated monitor: a 640 × 200 PNG, one image pixel per
// screen pixel, indexed in the RGBI palette, with a pHYs chunk giving the shape of
// the PC1512 monitor's pixels (5 wide to 12 tall) for viewers that honour it; or,
// at a size of the user's choosing, the monitor's 4:3 picture in RGB, scaled as the
// window scales it, for the many viewers that ignore pHYs and would show the screen
// squashed. It is written through the safe file replacement, like the plane image
// export. The terminal's kitty and iTerm2 images are PNGs of the RGBI palette too,
// made in memory at the picture's size with 4 bits a pixel: every screen pixel is a
// block of equal pixels, so each row filtered against the one above is mostly zeros,
// and zlib's run-length coding takes those and the runs along a row quickly. libpng
// is opened with dlopen the first time either is made, so that the runs that make
// none (nearly all) never spend their start on mapping it and zlib.
#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/emulated/pc1512.h"
#include "machine/file_replace.h"
#include "machine/system_error.h"
#include "presentation/loaded_library.h"
#include "presentation/monitor_picture.h"

namespace {

constexpr const char* png_library = "libpng16.so.16";

// Pixels per unit across and down: a pixel 5 wide and 12 tall.
constexpr png_uint_32 pixels_per_unit_x = 12;
constexpr png_uint_32 pixels_per_unit_y = 5;

// The libpng functions the screenshot uses, looked up in the loaded library.
struct Png {
    bool loaded;
    decltype(&png_create_write_struct) create_write_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_write_struct) destroy_write_struct;
    decltype(&png_set_longjmp_fn) set_longjmp_fn;
    decltype(&png_longjmp) longjmp;
    decltype(&png_error) error;
    decltype(&png_get_io_ptr) get_io_ptr;
    decltype(&png_set_write_fn) set_write_fn;
    decltype(&png_set_IHDR) set_IHDR;
    decltype(&png_set_PLTE) set_PLTE;
    decltype(&png_set_pHYs) set_pHYs;
    decltype(&png_set_packing) set_packing;
    decltype(&png_set_filter) set_filter;
    decltype(&png_set_compression_strategy) set_compression_strategy;
    decltype(&png_write_info) write_info;
    decltype(&png_write_row) write_row;
    decltype(&png_write_end) write_end;
};
Png lib = {};

// What the PNG is written from, where to, and the first failure of its stream: the
// screen's colour numbers; or, when `width` is not 0, the monitor's picture
// (0xFFRRGGBB), or without one the terminal's picture in colour numbers. Without a
// file it goes to `memory`.
struct PngOutput {
    const uint8_t* colours;
    const uint32_t* picture;
    int width;
    int height;
    std::FILE* file;
    std::string* memory;
    int error;
};

// Whether the loader's reason is memory: a library (libpng or one it needs) that
// is there but cannot be mapped under an address-space limit, or a structure the
// loader could not allocate. The loader gives no error number, only its text.
bool loader_out_of_memory() {
    const char* reason = dlerror();
    return reason != nullptr && (std::strstr(reason, "failed to map segment") != nullptr ||
                                 std::strstr(reason, "allocate memory") != nullptr ||
                                 std::strstr(reason, "out of memory") != nullptr);
}

// Returns 0, or ELIBACC when the library or one of its functions is not there, or
// ENOMEM when it cannot be mapped for want of memory.
int load_png() {
    if (lib.loaded) {
        return 0;
    }
    void* library = dlopen(png_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && loader_out_of_memory()) {
        return ENOMEM;
    }
    Png& p = lib;
    p.loaded =
        library != nullptr && look_up(library, "png_create_write_struct", &p.create_write_struct) &&
        look_up(library, "png_create_info_struct", &p.create_info_struct) &&
        look_up(library, "png_destroy_write_struct", &p.destroy_write_struct) &&
        look_up(library, "png_set_longjmp_fn", &p.set_longjmp_fn) &&
        look_up(library, "png_longjmp", &p.longjmp) && look_up(library, "png_error", &p.error) &&
        look_up(library, "png_get_io_ptr", &p.get_io_ptr) &&
        look_up(library, "png_set_write_fn", &p.set_write_fn) &&
        look_up(library, "png_set_IHDR", &p.set_IHDR) &&
        look_up(library, "png_set_PLTE", &p.set_PLTE) &&
        look_up(library, "png_set_pHYs", &p.set_pHYs) &&
        look_up(library, "png_set_packing", &p.set_packing) &&
        look_up(library, "png_set_filter", &p.set_filter) &&
        look_up(library, "png_set_compression_strategy", &p.set_compression_strategy) &&
        look_up(library, "png_write_info", &p.write_info) &&
        look_up(library, "png_write_row", &p.write_row) &&
        look_up(library, "png_write_end", &p.write_end);
    return p.loaded ? 0 : ELIBACC;
}

void put_bytes(png_structp png, png_bytep bytes, size_t length) {
    auto* output = static_cast<PngOutput*>(lib.get_io_ptr(png));
    if (output->file == nullptr) {
        output->memory->append(reinterpret_cast<const char*>(bytes), length);
        return;
    }
    if (std::fwrite(bytes, 1, length, output->file) != length) {
        output->error = failed_call_error();
        lib.error(png, nullptr);
    }
}

// The stream is flushed once the whole file is out.
void flush_nothing(png_structp) {}

// libpng reports its errors by longjmp; the error number is kept by put_bytes, and
// printing libpng's own text would add a second message.
void quiet_error(png_structp png, png_const_charp) {
    lib.longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp) {}

void set_rgbi_palette(png_structp png, png_infop info) {
    png_color palette[16];
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(colour);
        palette[colour] = {png_byte(rgb >> 16), png_byte(rgb >> 8), png_byte(rgb)};
    }
    lib.set_PLTE(png, info, palette, 16);
}

// The screen as it is: one indexed pixel per screen pixel, and the pixels' shape.
void write_screen_rows(png_structp png, png_infop info, const uint8_t* colours) {
    lib.set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    set_rgbi_palette(png, info);
    lib.set_pHYs(png, info, pixels_per_unit_x, pixels_per_unit_y, PNG_RESOLUTION_UNKNOWN);
    lib.write_info(png, info);
    for (int y = 0; y < screen_height; ++y) {
        lib.write_row(png, colours + y * screen_width);
    }
}

// The monitor's picture, square pixels in RGB: the rows where two lines meet mix
// their colours, so no palette holds them.
void write_picture_rows(png_structp png, png_infop info, const PngOutput& output) {
    lib.set_IHDR(png, info, png_uint_32(output.width), png_uint_32(output.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    lib.write_info(png, info);
    // Static: libpng's longjmp would leave a vector's memory behind.
    static std::vector<png_byte> row;
    row.resize(size_t(output.width) * 3);
    for (int y = 0; y < output.height; ++y) {
        const uint32_t* pixel = output.picture + size_t(y) * size_t(output.width);
        for (int x = 0; x < output.width; ++x) {
            row[size_t(x) * 3] = png_byte(pixel[x] >> 16);
            row[size_t(x) * 3 + 1] = png_byte(pixel[x] >> 8);
            row[size_t(x) * 3 + 2] = png_byte(pixel[x]);
        }
        lib.write_row(png, row.data());
    }
}

// The terminal's picture, a colour number a pixel, as 4 bits a pixel in the palette.
void write_terminal_rows(png_structp png, png_infop info, const PngOutput& output) {
    lib.set_IHDR(png, info, png_uint_32(output.width), png_uint_32(output.height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    set_rgbi_palette(png, info);
    lib.set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    lib.set_compression_strategy(png, Z_RLE);
    lib.write_info(png, info);
    lib.set_packing(png);  // a byte a pixel in, 4 bits a pixel in the file
    for (int y = 0; y < output.height; ++y) {
        lib.write_row(png, output.colours + size_t(y) * size_t(output.width));
    }
}

// Reads a decimal number of at most five digits; returns 0 when there is none.
int read_number(const char** text, int* number) {
    int digits = 0;
    *number = 0;
    while (**text >= '0' && **text <= '9' && digits < 6) {
        *number = *number * 10 + (**text - '0');
        ++*text;
        ++digits;
    }
    return digits > 0 && digits <= 5;
}

// Writes the PNG; libpng's longjmp means this function holds no objects with
// destructors. A failure that is not the stream's is libpng running out of memory.
int write_png(std::FILE* file, void* context) {
    auto* output = static_cast<PngOutput*>(context);
    output->file = file;  // null: into memory
    png_structp png =
        lib.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (png == nullptr) {
        return ENOMEM;
    }
    png_infop info = lib.create_info_struct(png);
    // What png_jmpbuf does, through the loaded library.
    if (info == nullptr || setjmp(*lib.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        lib.destroy_write_struct(&png, &info);
        return output->error != 0 ? output->error : ENOMEM;
    }
    lib.set_write_fn(png, output, put_bytes, flush_nothing);
    if (output->width == 0) {
        write_screen_rows(png, info, output->colours);
    } else if (output->picture != nullptr) {
        write_picture_rows(png, info, *output);
    } else {
        write_terminal_rows(png, info, *output);
    }
    lib.write_end(png, nullptr);
    lib.destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

int machine_screenshot_size_from_text(const char* text, int* width, int* height) {
    int w = 0, h = 0;
    if (!read_number(&text, &w) || *text++ != 'x' || !read_number(&text, &h) || *text != '\0') {
        return 0;
    }
    // 4:3 as the window's picture is: the one side worked out from the other, rounded
    // down.
    const bool four_by_three = h == w * monitor_aspect_height / monitor_aspect_width ||
                               w == h * monitor_aspect_width / monitor_aspect_height;
    if (!four_by_three || w < screenshot_min_width || w > screenshot_max_width) {
        return 0;
    }
    *width = w;
    *height = h;
    return 1;
}

// Without libpng no file is touched, and the screenshot fails with ELIBACC.
int machine_write_screenshot(const char* path) {
    if (const int error = load_png()) {
        return error;
    }
    const std::vector<uint8_t> colours = machine_screen_colours();
    PngOutput output{colours.data(), nullptr, 0, 0, nullptr, nullptr, 0};
    if (machine.screenshot_width == 0) {
        return machine_replace_file(path, write_png, &output);
    }
    PictureScale scale;
    plan_picture(&scale, machine.screenshot_width, machine.screenshot_height);
    std::vector<uint32_t> picture(size_t(machine.screenshot_width) * machine.screenshot_height);
    scale_picture(&scale, colours.data(), picture.data(), size_t(machine.screenshot_width));
    output.picture = picture.data();
    output.width = machine.screenshot_width;
    output.height = machine.screenshot_height;
    return machine_replace_file(path, write_png, &output);
}

int machine_png_of_picture(const uint8_t* colours, int width, int height, std::string* png) {
    if (const int error = load_png()) {
        return error;
    }
    PngOutput output{colours, nullptr, width, height, nullptr, png, 0};
    return write_png(nullptr, &output);
}
