/* scrshow: puts a plane image file, as picshow writes it, back on the 16-colour
   screen, plane 0 to plane 3 through their write masks, and keeps it there until a
   key is pressed. The file is read straight through, so a pipe or a FIFO loads as a
   file does. */
#include "loader/scrshow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/system_error.h"

/* Reads the four planes in turn, each straight into display memory where the
   machine can, else into `buffer` and from there to display memory. The part of a
   plane a short file does not supply shows colour 0: the planes were cleared with
   the switch to the mode, and the buffer is cleared past what was read. Only a
   read error stops the load; the end of the file does not. Returns 0, or the
   error number of the failed read. */
static int load_planes(FILE* file, PlaneImage* buffer) {
    int16_t plane;
    int32_t got;
    int error;
    for (plane = 0; plane < plane_image_planes; ++plane) {
        select_write_planes((int16_t)(1 << plane));
        got = video_read_file(0, file, plane_image_size, &error);
        if (got < 0) {
            got = (int32_t)fread(buffer->bytes, 1, plane_image_size, file);
            error = ferror(file) ? failed_call_error() : 0;
            if (error == 0) {
                memset(buffer->bytes + got, 0, (size_t)(plane_image_size - got));
                load_plane(buffer);
            }
        }
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

static const char scrshow_usage[] =
    "Usage: scrshow 4PLFILE\n"
    "Shows a plane image file, as picshow saves it, on the Amstrad PC1512's 640 x 200,\n"
    "16-colour screen until a key is pressed, then restores the video mode.\n";

const Program scrshow_program = {"scrshow", "Syntax: SCRSHOW <4plfile>", 1, scrshow_usage,
                                 scrshow_main};

int scrshow_main(int argc, char** argv) {
    const char* name;
    FILE* file;
    PlaneImage* buffer;
    int error;
    if (!start_checks_pass(&scrshow_program, argc)) {
        return 1;
    }
    name = argv[1];
    file = fopen(name, "rb");
    if (file == 0) {
        return report_file_error(name, failed_call_error());
    }
    if (!machine_files_apart(file, "the plane image file", 0, 0)) {
        fclose(file);
        return 1;
    }
    /* Each plane is read whole into display memory or the buffer: through the
       stream's buffer it would take two reads of the file a plane and a buffer more
       to fill. */
    setvbuf(file, 0, _IONBF, 0);
    buffer = (PlaneImage*)malloc(sizeof(PlaneImage));
    if (buffer == 0) {
        fclose(file);
        return report_out_of_memory();
    }
    enter_graphics();
    error = load_planes(file, buffer);
    fclose(file);
    free(buffer);
    if (error != 0) {
        return leave_graphics_and_report(name, error);
    }
    return show_until_key();
}
