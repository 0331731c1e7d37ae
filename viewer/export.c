/* The plane image export: each of the four planes is read back through the read
   select and written out, plane 0 first, 16191 bytes each, through the machine's
   safe file replacement, so that a full disk, a file-size limit or a signal never
   leaves a truncated picture where a good one was. */
#include "viewer/export.h"

#include <stdio.h>
#include <stdlib.h>

#include "display/adaptor.h"
#include "machine/file_replace.h"
#include "machine/system_error.h"

/* One plane's buffer, written out as each plane is read back: a buffer for all four
   would be twelve more fresh pages of memory on the host, and on the 8086 most of
   what the segment has left. The stream is unbuffered, so that each plane goes out
   in one write of the file rather than through the stream's buffer in several. */
static int write_planes(FILE* file, void* context) {
    PlaneImage* buffer = (PlaneImage*)context;
    int16_t plane;
    setvbuf(file, 0, _IONBF, 0);
    for (plane = 0; plane < plane_image_planes; ++plane) {
        select_read_plane(plane);
        save_plane(buffer);
        if (fwrite(buffer->bytes, 1, plane_image_size, file) != (size_t)plane_image_size) {
            return failed_call_error();
        }
    }
    return 0;
}

int export_screen(const char* path) {
    PlaneImage* buffer = (PlaneImage*)malloc(sizeof(PlaneImage));
    int error;
    if (buffer == 0) {
        return ENOMEM;
    }
    error = machine_replace_file(path, write_planes, buffer);
    free(buffer);
    return error;
}
