// What the tests that run a program on a pseudo-terminal look at from its other
// side: whether the terminal's modes are those it had before the run, and what it
// shows, read until the test has seen enough.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

inline bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads the terminal's other side into `out`, up to `chunk` bytes at a time, until
// `done` holds of it, the program closes the terminal, or about `bound_ms` pass (a
// bound only a broken program meets).
template <typename Done>
void read_terminal_until(int master, std::string* out, Done done, int bound_ms, size_t chunk) {
    std::string buffer(chunk, '\0');
    for (int waited = 0; waited < bound_ms && !done(); waited += 10) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
            const ssize_t got = read(master, buffer.data(), chunk);
            if (got <= 0) {
                return;
            }
            out->append(buffer.data(), size_t(got));
        }
    }
}
