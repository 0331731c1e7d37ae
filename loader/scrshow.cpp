// scrshow: puts a plane image file, as picshow writes it, back on the 16-colour
// screen, plane 0 to plane 3 through their write masks, and keeps it there until a
// key is pressed.
#include "loader/scrshow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/system_error.h"

namespace {

// Reads the four planes in turn. Each plane's read starts from a cleared buffer,
// so that the part of a plane a short file does not supply shows colour 0. Only a
// read error stops the load; the end of the file does not. Returns 0, or the
// error number of the failed read.
int load_planes(std::FILE* file, PlaneImage* buffer) {
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        std::memset(buffer, 0, sizeof *buffer);
        if (std::fread(buffer->bytes, 1, plane_image_size, file) < size_t(plane_image_size) &&
            std::ferror(file)) {
            return failed_call_error();
        }
        select_write_planes(int16_t(1 << plane));
        load_plane(buffer);
    }
    return 0;
}

const char scrshow_usage[] =
    "Usage: scrshow 4PLFILE\n"
    "Shows a plane image file, as picshow saves it, on the Amstrad PC1512's 640 x 200,\n"
    "16-colour screen until a key is pressed, then restores the video mode.\n";

}  // namespace

const Program scrshow_program = {"scrshow", "Syntax: SCRSHOW <4plfile>", scrshow_usage,
                                 scrshow_main};

int scrshow_main(int argc, char** argv) {
    if (!start_checks_pass(scrshow_program, argc)) {
        return 1;
    }
    const char* name = argv[1];
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return report_file_error(name, errno);
    }
    if (!machine_files_apart(file, "the plane image file", NULL, 0)) {
        std::fclose(file);
        return 1;
    }
    auto* buffer = static_cast<PlaneImage*>(std::malloc(sizeof(PlaneImage)));
    if (buffer == nullptr) {
        std::fclose(file);
        return report_out_of_memory();
    }
    enter_graphics();
    const int error = load_planes(file, buffer);
    std::fclose(file);
    std::free(buffer);
    if (error != 0) {
        return leave_graphics_and_report(name, error);
    }
    return show_until_key();
}
