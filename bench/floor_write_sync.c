// The least a durable export can cost: 64764 bytes written to a temporary file next
// to the target, synced to the disk and renamed over the target.
//
//   floor_write_sync TARGET
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static unsigned char planes[64764];

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: floor_write_sync TARGET\n", stderr);
        return 2;
    }
    char temporary[4096];
    if (snprintf(temporary, sizeof temporary, "%s.new", argv[1]) >= (int)sizeof temporary) {
        return 1;
    }
    memset(planes, 0x55, sizeof planes);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, planes, sizeof planes) != (ssize_t)sizeof planes || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temporary, argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
