// The DOS console of the emulated machine: direct output goes to standard output,
// and a key wait takes one key without echo from standard input. Each key wait is
// the moment the picture is on screen, so it also records what the monitor shows
// and writes the screenshot when one is asked for.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "machine/monitor_window.h"
#include "machine/pc1512.h"

namespace {

// One byte from standard input, in raw mode when it is a terminal, or a key in the
// monitor's window. End of input and a read error count as a key, so that scripts
// never hang.
void read_one_key() {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // A key in the window, or the window closed, ends the wait as a key does.
    if (!monitor_window_shown || monitor_window_wait_key(STDIN_FILENO)) {
        unsigned char key = 0;
        ssize_t got;
        do {
            got = read(STDIN_FILENO, &key, 1);
        } while (got < 0 && errno == EINTR);
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

void take_screenshot() {
    const char* path = machine.screenshot_path.c_str();
    if (!machine_write_screenshot(path)) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    }
}

}  // namespace

void console_write(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void console_wait_key() {
    machine.record.push_back({EventKind::key_wait, 0, 0, machine.interrupts_enabled});
    ++machine.key_waits;
    machine.key_wait_screen = machine_screen_colours();
    if (!machine.screenshot_path.empty()) {
        take_screenshot();
    }
    std::fflush(stdout);
    if (machine.key_source == KeySource::terminal) {
        read_one_key();
    }
}
