// The plane image export: each of the four planes is read back through the read
// select and written out, plane 0 first, 16191 bytes each. A regular file is
// written as a temporary file beside it and renamed into place, so that a full disk
// or a file-size limit never leaves a truncated picture where a good one was.
#include "viewer/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/adaptor.h"

namespace {

constexpr std::string::size_type temporary_base_max = 200;

int write_planes(std::FILE* file, PlaneImage* buffer) {
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        select_read_plane(int16_t(plane));
        save_plane(buffer);
        (void)std::fwrite(buffer->bytes, 1, plane_image_size, file);
        if (std::ferror(file)) {
            return 0;
        }
    }
    return 1;
}

// Writes and closes; the close must succeed too, since buffered data may only meet a
// full disk there.
int write_and_close(std::FILE* file, PlaneImage* buffer, bool sync) {
    int ok = write_planes(file, buffer) && std::fflush(file) == 0;
    if (ok && sync && fsync(fileno(file)) != 0) {
        ok = 0;
    }
    const int error = errno;
    if (std::fclose(file) != 0 && ok) {
        return 0;
    }
    errno = error;
    return ok;
}

// The file the name stands for: a symbolic link is replaced through, not over.
std::string final_path(const char* path) {
    struct stat link {};
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

// A new file gets the permissions a plain create would give; a replaced one keeps
// its own.
mode_t file_mode(const struct stat* existing, bool exists) {
    if (exists) {
        return existing->st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int replace_file(const char* path, PlaneImage* buffer) {
    const std::string target = final_path(path);
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    // A file that may not be written must not be replaced by a rename either.
    if (exists && access(target.c_str(), W_OK) != 0) {
        return 0;
    }
    const std::string::size_type slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary name adds 8 characters to the base; a base near the longest
    // name the directory allows is cut so that the temporary name still fits.
    std::string temporary = directory + "." + base.substr(0, temporary_base_max) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return 0;
    }
    std::FILE* file = fchmod(fd, file_mode(&existing, exists)) == 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = error;
        return 0;
    }
    if (!write_and_close(file, buffer, true) ||
        std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return 0;
    }
    return 1;
}

int write_directly(const char* path, PlaneImage* buffer) {
    std::FILE* file = std::fopen(path, "wb");
    return file != nullptr && write_and_close(file, buffer, false);
}

}  // namespace

ExportResult export_screen(const char* path) {
    auto* buffer = static_cast<PlaneImage*>(std::malloc(sizeof(PlaneImage)));
    if (buffer == nullptr) {
        return ExportResult::out_of_memory;
    }
    struct stat status {};
    const bool special = stat(path, &status) == 0 && !S_ISREG(status.st_mode);
    errno = 0;
    const int ok = special ? write_directly(path, buffer) : replace_file(path, buffer);
    const int error = errno;
    std::free(buffer);
    errno = error;
    return ok ? ExportResult::ok : ExportResult::file_failed;
}
