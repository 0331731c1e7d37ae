// The host's side of the programs' file calls: error numbers and their texts, the
// size of a file that can be read at any offset, seeks and reads at an offset with
// 64-bit positions, a regular file mapped for reading, and the identity of a file by
// device and inode.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "machine/file_read.h"
#include "machine/system_error.h"
#include "services/mirrored_file.h"
#include "services/signals.h"

int failed_call_error() {
    return errno != 0 ? errno : EIO;
}

const char* machine_error_text(int error) {
    return std::strerror(error);
}

// A block device has no size in its status: its capacity is asked of the driver,
// so that rows past its end are colour 0 as they are in a file.
FileOffset file_size(std::FILE* stream) {
    struct stat status {};
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &status) != 0) {
        return file_size_unknown;
    }
    if (S_ISREG(status.st_mode)) {
        return status.st_size;
    }
    uint64_t capacity = 0;
    if (S_ISBLK(status.st_mode) && ioctl(fd, BLKGETSIZE64, &capacity) == 0 &&
        capacity <= uint64_t(file_offset_max)) {
        return FileOffset(capacity);
    }
    return file_size_unknown;
}

int file_seek(std::FILE* stream, FileOffset position) {
    return fseeko(stream, off_t(position), SEEK_SET) == 0 ? 0 : failed_call_error();
}

// Straight from the file at the offset, which saves the stream's seek and leaves
// the stream where it stands.
int32_t file_read_at(std::FILE* stream, FileOffset position, uint8_t* bytes, int32_t length,
                     int* error) {
    int32_t got = 0;
    *error = 0;
    while (got < length) {
        const ssize_t part =
            pread(fileno(stream), bytes + got, size_t(length - got), off_t(position + got));
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            *error = failed_call_error();
        }
        if (part <= 0) {
            break;
        }
        got += int32_t(part);
    }
    return got;
}

// A regular file only, and only where a SIGBUS from a copy can be caught: a file
// that shrinks under its mapping must end the copy, not the run. Past its new end,
// the rest of its last page reads as zeros, as the system gives it; the pages after
// it are gone, and the copy that meets them ends with the mapping.
void file_map(std::FILE* stream, FileMapping* mapping) {
    mapping->bytes = nullptr;
    mapping->size = 0;
    struct stat status {};
    const int fd = fileno(stream);
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        uint64_t(status.st_size) > SIZE_MAX || !machine_catch_bus_errors()) {
        return;
    }
    void* bytes = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) {
        return;
    }
    mapping->bytes = static_cast<const uint8_t*>(bytes);
    mapping->size = status.st_size;
}

int32_t file_copy_mapped(FileMapping* mapping, FileOffset position, uint8_t* bytes,
                         int32_t length) {
    if (mapping->bytes == nullptr) {
        return -1;
    }
    if (position < 0 || position >= mapping->size || length <= 0) {
        return 0;
    }
    const int32_t count = int32_t(std::min<FileOffset>(length, mapping->size - position));
    if (!machine_copy_from_mapping(bytes, mapping->bytes + position, size_t(count))) {
        file_unmap(mapping);
        return -1;
    }
    return count;
}

void file_unmap(FileMapping* mapping) {
    if (mapping->bytes != nullptr) {
        munmap(const_cast<uint8_t*>(mapping->bytes), size_t(mapping->size));
    }
    mapping->bytes = nullptr;
    mapping->size = 0;
}

// Another path, a hard link or a symbolic link all lead to the same device and inode;
// the same folder through another mount, to a file of the same size, time and bytes.
int16_t names_same_file(std::FILE* stream, const char*, const char* other_name) {
    struct stat open_file {};
    struct stat named {};
    if (fstat(fileno(stream), &open_file) != 0 || stat(other_name, &named) != 0) {
        return 0;
    }
    return (open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) ||
           mirrors_open_file(fileno(stream), other_name);
}
