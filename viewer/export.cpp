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

namespace {

// All four planes are read back before the file is written, so that it goes out in
// one write rather than one or two for each plane.
int write_planes(std::FILE* file, void* context) {
    auto* planes = static_cast<PlaneImage*>(context);
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        select_read_plane(int16_t(plane));
        save_plane(&planes[plane]);
    }
    if (std::fwrite(planes, 1, plane_image_file_size, file) != size_t(plane_image_file_size)) {
        return errno;
    }
    return 0;
}

}  // namespace

ExportResult export_screen(const char* path) {
    static_assert(sizeof(PlaneImage[plane_image_planes]) == plane_image_file_size);
    auto* planes = static_cast<PlaneImage*>(std::malloc(sizeof(PlaneImage[plane_image_planes])));
    if (planes == nullptr) {
        return {ExportStatus::out_of_memory, 0};
    }
    const int error = machine_replace_file(path, write_planes, planes);
    std::free(planes);
    return {error == 0 ? ExportStatus::ok : ExportStatus::file_failed, error};
}
