// What the tests that run a program on a pseudo-terminal look at from its other
// side: whether the terminal's modes are those it had before the run.
#pragma once

#include <termios.h>

#include <cstring>

inline bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
