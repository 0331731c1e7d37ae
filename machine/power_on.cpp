// Powering the emulated machine on for a program run: the PC1512_* environment
// variables choose the kind of machine, the monitor and the screenshot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/monitor_window.h"
#include "machine/pc1512.h"

namespace {

// An unset or empty variable takes the default.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

int choose_kind(MachineKind* kind) {
    const char* name = setting("PC1512_MACHINE");
    *kind = MachineKind::pc1512;
    if (name == nullptr || machine_kind_from_name(name, kind)) {
        return 1;
    }
    std::fprintf(stderr,
                 "PC1512_MACHINE: unknown machine \"%s\" (use pc1512, pc1512-no-adaptor or pc)\n",
                 name);
    return 0;
}

// Unset, the monitor is a window when the host has a desktop and headless when it
// has none or the window cannot be had; "window" insists on one, "none" never
// opens one.
int choose_display(const char* title) {
    const char* display = setting("PC1512_DISPLAY");
    const bool desktop = setting("DISPLAY") != nullptr || setting("WAYLAND_DISPLAY") != nullptr;
    if (display != nullptr && std::strcmp(display, "none") == 0) {
        return 1;
    }
    const bool insist = display != nullptr && std::strcmp(display, "window") == 0;
    if (display != nullptr && !insist) {
        std::fprintf(stderr, "PC1512_DISPLAY: unknown display \"%s\" (use window or none)\n",
                     display);
        return 0;
    }
    char reason[256] = "no desktop: DISPLAY and WAYLAND_DISPLAY are unset";
    if (!desktop) {
        if (!insist) {
            return 1;
        }
    } else if (monitor_window_prepare(title, reason) || !insist) {
        return 1;
    }
    std::fprintf(stderr, "PC1512_DISPLAY: no window can be opened: %s\n", reason);
    return 0;
}

// A standard descriptor the program was started without stays taken by /dev/null, so
// that no file or X connection opened later gets its number and is read as the
// keyboard or written as the console. It is opened for reading only: output meant
// for a closed standard output still fails, and is reported as a write error.
void hold_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int machine_power_on(const char* title) {
    hold_closed_standard_descriptors();
    MachineKind kind;
    if (!choose_kind(&kind)) {
        return 0;
    }
    machine_reset(kind);
    if (!choose_display(title)) {
        return 0;
    }
    machine.key_source = KeySource::terminal;
    if (const char* path = setting("PC1512_SCREENSHOT")) {
        machine.screenshot_path = path;
    }
    return 1;
}

void machine_power_off() {
    monitor_window_release();
}
