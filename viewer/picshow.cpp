// picshow: detects the adaptor, reads the bitmap's header and colour table, draws
// the stored rows in the 16-colour mode, saves the screen when a second file is
// named, waits for a key and restores the previous video mode.
#include "viewer/picshow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "viewer/bitmap_header.h"
#include "viewer/draw.h"
#include "viewer/export.h"

namespace {

void report_file_error(const char* name, int error) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

// Turns a header failure into its message; returns 0 when there was none.
int report_header_failure(HeaderResult result, const char* name, int error) {
    switch (result) {
        case HeaderResult::ok:
            return 0;
        case HeaderResult::not_a_bitmap:
            std::fprintf(stderr, "%s: not a BMP file\n", name);
            break;
        case HeaderResult::too_deep:
            std::fputs("Can't display 24-bit BMP files\n", stderr);
            break;
        case HeaderResult::read_failed:
            report_file_error(name, error);
            break;
    }
    return 1;
}

// The export runs in graphics mode; a failure restores the mode before its message.
int export_or_report(const char* name) {
    const ExportResult result = export_screen(name);
    const int error = errno;
    if (result == ExportResult::ok) {
        return 1;
    }
    leave_graphics();
    if (result == ExportResult::out_of_memory) {
        std::fputs("Out of memory\n", stderr);
    } else {
        report_file_error(name, error);
    }
    return 0;
}

}  // namespace

int picshow_main(int argc, char** argv) {
    if (!detect_adaptor()) {
        std::fputs("This program requires an Amstrad PC1512 graphics adaptor.\n", stderr);
        return 1;
    }
    if (argc < 2) {
        std::fputs("Syntax: PICSHOW <bmpfile> { <4plfile> }\n", stderr);
        return 1;
    }
    const char* bitmap_name = argv[1];
    std::FILE* bitmap = std::fopen(bitmap_name, "rb");
    if (bitmap == nullptr) {
        report_file_error(bitmap_name, errno);
        return 1;
    }
    BitmapInfo info{};
    const HeaderResult header = read_bitmap_header(bitmap, &info);
    if (header != HeaderResult::ok) {
        const int error = errno;
        std::fclose(bitmap);
        return report_header_failure(header, bitmap_name, error);
    }
    enter_graphics();
    errno = 0;
    if (!draw_bitmap(bitmap, info)) {
        const int error = errno;
        std::fclose(bitmap);
        leave_graphics();
        report_file_error(bitmap_name, error);
        return 1;
    }
    std::fclose(bitmap);
    if (argc > 2 && !export_or_report(argv[2])) {
        return 1;
    }
    interrupts_on();
    console_wait_key();
    leave_graphics();
    console_write("Done.\n");
    return 0;
}
