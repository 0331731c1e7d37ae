/* picshow: detects the adaptor, reads the bitmap's header and colour table, draws
   the stored rows in the 16-colour mode, saves the screen when a second file is
   named, waits for a key and restores the previous video mode. */
#include "viewer/picshow.h"

#include <stdio.h>

#include "display/adaptor.h"
#include "machine/file_read.h"
#include "machine/machine.h"
#include "machine/system_error.h"
#include "viewer/bitmap_header.h"
#include "viewer/bitmap_input.h"
#include "viewer/draw.h"
#include "viewer/export.h"

/* The bitmap as it is read: kept here rather than on the stack. */
static BitmapInput bitmap_input;

/* Turns a header failure into its message; returns the exit status. */
static int report_header_failure(HeaderResult result, const char* name, int error) {
    if (result == not_a_bitmap) {
        fprintf(stderr, "%s: not a BMP file\n", machine_shown_name(name));
    } else if (result == too_deep) {
        fputs("Can't display 24-bit BMP files\n", stderr);
    } else if (result == unsupported_compression) {
        fprintf(stderr, "%s: unsupported BMP compression\n", machine_shown_name(name));
    } else if (result == read_failed) {
        return report_file_error(name, error);
    }
    return 1;
}

static const char picshow_usage[] =
    "Usage: picshow BMPFILE [4PLFILE]\n"
    "Shows a BMP file of 1, 4 or 8 bits per pixel on the Amstrad PC1512's 640 x 200,\n"
    "16-colour screen until a key is pressed, then restores the video mode. Given\n"
    "4PLFILE, also saves the screen there as a plane image file for scrshow.\n";

const Program picshow_program = {"picshow", "Syntax: PICSHOW <bmpfile> { <4plfile> }", 2,
                                 picshow_usage, picshow_main};

int picshow_main(int argc, char** argv) {
    const char* bitmap_name;
    FILE* bitmap;
    BitmapInfo info;
    HeaderResult header;
    int error;
    int status;
    if (!start_checks_pass(&picshow_program, argc)) {
        return 1;
    }
    bitmap_name = argv[1];
    bitmap = fopen(bitmap_name, "rb");
    if (bitmap == 0) {
        return report_file_error(bitmap_name, failed_call_error());
    }
    error = argc > 2 ? machine_name_error(argv[2]) : 0;
    if (error != 0) {
        fclose(bitmap);
        return report_file_error(argv[2], error);
    }
    if (argc > 2 && names_same_file(bitmap, bitmap_name, argv[2])) {
        fclose(bitmap);
        fprintf(stderr, "%s: would overwrite the bitmap\n", machine_shown_name(argv[2]));
        return 1;
    }
    if (!machine_files_apart(bitmap, "the bitmap", argc > 2 ? argv[2] : 0, 1)) {
        fclose(bitmap);
        return 1;
    }
    input_open(&bitmap_input, bitmap);
    info.read_error = 0;
    header = read_bitmap_header(&bitmap_input, &info);
    if (header != header_ok) {
        input_close(&bitmap_input);
        return report_header_failure(header, bitmap_name, info.read_error);
    }
    enter_graphics();
    error = draw_bitmap(&bitmap_input, &info);
    input_close(&bitmap_input);
    if (error != 0) {
        return leave_graphics_and_report(bitmap_name, error);
    }
    error = argc > 2 ? export_screen(argv[2]) : 0;
    if (error != 0) {
        return leave_graphics_and_report(argv[2], error);
    }
    status = show_until_key();
    if (status == 0) {
        console_write("Done.\n");
    }
    return status;
}
