// Holding the standard descriptors: one poll asks after all three, and a descriptor
// that is not open reports POLLNVAL.
#include "services/standard_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void hold_closed_standard_descriptors() {
    pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(standard, 3, 0) <= 0) {
        return;
    }
    for (const pollfd& descriptor : standard) {
        const int fd = descriptor.fd;
        if (!(descriptor.revents & POLLNVAL)) {
            continue;
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
