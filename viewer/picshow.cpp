// picshow: detects the adaptor, reads the bitmap's header and colour table, draws
// the stored rows in the 16-colour mode, saves the screen when a second file is
// named, waits for a key and restores the previous video mode.
#include "viewer/picshow.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "viewer/bitmap_header.h"
#include "viewer/draw.h"
#include "viewer/export.h"

namespace {

// Turns a header failure into its message; returns the exit status.
int report_header_failure(HeaderResult result, const char* name, int error) {
    switch (result) {
        case HeaderResult::ok:
            return 0;
        case HeaderResult::not_a_bitmap:
            std::fprintf(stderr, "%s: not a BMP file\n", machine_shown_name(name));
            break;
        case HeaderResult::too_deep:
            std::fputs("Can't display 24-bit BMP files\n", stderr);
            break;
        case HeaderResult::unsupported_compression:
            std::fprintf(stderr, "%s: unsupported BMP compression\n", machine_shown_name(name));
            break;
        case HeaderResult::read_failed:
            return report_file_error(name, error);
    }
    return 1;
}

// True when `export_name` is the open bitmap itself, however it is spelled: another
// path, a hard link or a symbolic link all lead to the same device and inode.
bool names_the_bitmap(std::FILE* bitmap, const char* export_name) {
    struct stat open_file {};
    struct stat named {};
    return fstat(fileno(bitmap), &open_file) == 0 && stat(export_name, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

const char picshow_usage[] =
    "Usage: picshow BMPFILE [4PLFILE]\n"
    "Shows a BMP file of 1, 4 or 8 bits per pixel on the Amstrad PC1512's 640 x 200,\n"
    "16-colour screen until a key is pressed, then restores the video mode. Given\n"
    "4PLFILE, also saves the screen there as a plane image file for scrshow.\n";

}  // namespace

const Program picshow_program = {"picshow", "Syntax: PICSHOW <bmpfile> { <4plfile> }",
                                 picshow_usage, picshow_main};

int picshow_main(int argc, char** argv) {
    if (!start_checks_pass(picshow_program, argc)) {
        return 1;
    }
    const char* bitmap_name = argv[1];
    std::FILE* bitmap = std::fopen(bitmap_name, "rb");
    if (bitmap == nullptr) {
        return report_file_error(bitmap_name, errno);
    }
    if (argc > 2 && names_the_bitmap(bitmap, argv[2])) {
        std::fclose(bitmap);
        std::fprintf(stderr, "%s: would overwrite the bitmap\n", machine_shown_name(argv[2]));
        return 1;
    }
    if (!machine_files_apart(bitmap, "the bitmap", argc > 2 ? argv[2] : NULL, 1)) {
        std::fclose(bitmap);
        return 1;
    }
    BitmapInfo info{};
    const HeaderResult header = read_bitmap_header(bitmap, &info);
    if (header != HeaderResult::ok) {
        std::fclose(bitmap);
        return report_header_failure(header, bitmap_name, info.read_error);
    }
    enter_graphics();
    const int draw_error = draw_bitmap(bitmap, info);
    std::fclose(bitmap);
    if (draw_error != 0) {
        return leave_graphics_and_report(bitmap_name, draw_error);
    }
    const int export_error = argc > 2 ? export_screen(argv[2]) : 0;
    if (export_error != 0) {
        return leave_graphics_and_report(argv[2], export_error);
    }
    const int status = show_until_key();
    if (status == 0) {
        console_write("Done.\n");
    }
    return status;
}
