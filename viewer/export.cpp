// The plane image export: each of the four planes is read back through the read
// select and written out, plane 0 first, 16191 bytes each, through the machine's
// safe file replacement, so that a full disk, a file-size limit or a signal never
// leaves a truncated picture where a good one was.
#include "viewer/export.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "display/adaptor.h"
#include "machine/file_replace.h"
#include "machine/system_error.h"

namespace {

// One plane's buffer, written out as each plane is read back: a buffer for all four
// would be twelve more fresh pages of memory, each costing more than a write.
int write_planes(std::FILE* file, void* context) {
    auto* buffer = static_cast<PlaneImage*>(context);
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        select_read_plane(int16_t(plane));
        save_plane(buffer);
        if (std::fwrite(buffer->bytes, 1, plane_image_size, file) != size_t(plane_image_size)) {
            return failed_call_error();
        }
    }
    return 0;
}

}  // namespace

int export_screen(const char* path) {
    auto* buffer = static_cast<PlaneImage*>(std::malloc(sizeof(PlaneImage)));
    if (buffer == nullptr) {
        return ENOMEM;
    }
    const int error = machine_replace_file(path, write_planes, buffer);
    std::free(buffer);
    return error;
}
