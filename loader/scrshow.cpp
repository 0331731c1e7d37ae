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

namespace {

void report_file_error(const char* name, int error) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

// Reads the four planes in turn. Each plane's read starts from a cleared buffer,
// so that the part of a plane a short file does not supply shows colour 0. Only a
// read error stops the load; the end of the file does not.
int load_planes(std::FILE* file, PlaneImage* buffer) {
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        std::memset(buffer, 0, sizeof *buffer);
        (void)std::fread(buffer->bytes, 1, plane_image_size, file);
        if (std::ferror(file)) {
            return 0;
        }
        select_write_planes(int16_t(1 << plane));
        load_plane(buffer);
    }
    return 1;
}

}  // namespace

int scrshow_main(int argc, char** argv) {
    if (!detect_adaptor()) {
        std::fputs("This program requires an Amstrad PC1512 graphics adaptor.\n", stderr);
        return 1;
    }
    if (argc < 2) {
        std::fputs("Syntax: SCRSHOW <4plfile>\n", stderr);
        return 1;
    }
    const char* name = argv[1];
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        report_file_error(name, errno);
        return 1;
    }
    auto* buffer = static_cast<PlaneImage*>(std::malloc(sizeof(PlaneImage)));
    if (buffer == nullptr) {
        std::fclose(file);
        std::fputs("Out of memory\n", stderr);
        return 1;
    }
    enter_graphics();
    errno = 0;
    if (!load_planes(file, buffer)) {
        const int error = errno;
        std::fclose(file);
        std::free(buffer);
        leave_graphics();
        report_file_error(name, error);
        return 1;
    }
    std::fclose(file);
    std::free(buffer);
    interrupts_on();
    console_wait_key();
    leave_graphics();
    return 0;
}
