// Comparing a possible mirror: the sizes and modification times first, which settle
// nearly every case with two status calls, then the bytes, block by block from the
// start, stopping at the first difference.
#include "services/mirrored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr size_t block_size = 65536;

// Reads up to `size` bytes at `offset`; returns the count, or -1 on an error.
ssize_t read_block(int fd, char* bytes, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t part = pread(fd, bytes + got, size - got, offset + off_t(got));
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            return -1;
        }
        if (part == 0) {
            break;
        }
        got += size_t(part);
    }
    return ssize_t(got);
}

bool same_bytes(int a, int b, off_t size) {
    std::vector<char> blocks(2 * block_size);
    char* first = blocks.data();
    char* second = first + block_size;
    for (off_t at = 0; at < size; at += off_t(block_size)) {
        const ssize_t x = read_block(a, first, block_size, at);
        const ssize_t y = read_block(b, second, block_size, at);
        if (x < 0 || x != y || std::memcmp(first, second, size_t(x)) != 0) {
            return false;
        }
        if (x == 0) {
            break;
        }
    }
    return true;
}

}  // namespace

bool mirrors_open_file(int fd, const char* path) {
    struct stat open_file {};
    struct stat named {};
    if (fstat(fd, &open_file) != 0 || stat(path, &named) != 0 || !S_ISREG(open_file.st_mode) ||
        !S_ISREG(named.st_mode) || open_file.st_size != named.st_size ||
        open_file.st_mtim.tv_sec != named.st_mtim.tv_sec) {
        return false;
    }
    // A name that is no longer a regular file when opened is not compared.
    const int other = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
        return false;
    }
    struct stat opened {};
    const bool same = fstat(other, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      opened.st_size == open_file.st_size &&
                      same_bytes(fd, other, open_file.st_size);
    close(other);
    return same;
}

bool mirrors_file(const char* a, const char* b) {
    const int fd = open(a, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool same = mirrors_open_file(fd, b);
    close(fd);
    return same;
}
