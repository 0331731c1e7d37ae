// Powering the emulated machine on for a program run: the PC1512_* environment
// variables choose the kind of machine, the monitor and the screenshot.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/emulated/pc1512.h"
#include "machine/machine.h"
#include "presentation/message_dialog.h"
#include "presentation/monitor_window.h"
#include "presentation/terminal_display.h"
#include "services/quoted_name.h"
#include "services/standard_descriptors.h"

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
                 "PC1512_MACHINE: unknown machine %s (use pc1512, pc1512-no-adaptor or pc)\n",
                 quoted_setting(name).c_str());
    return 0;
}

// PC1512_TERMINAL, checked whatever the display: a wrong value is refused the same
// way with or without a terminal to draw in.
int choose_terminal_graphics(TerminalGraphics* graphics) {
    *graphics = TerminalGraphics::detect;
    const char* name = setting("PC1512_TERMINAL");
    if (name == nullptr || terminal_graphics_from_name(name, graphics)) {
        return 1;
    }
    std::fprintf(stderr,
                 "PC1512_TERMINAL: unknown terminal graphics %s (use sixel, kitty, "
                 "iterm or symbols)\n",
                 quoted_setting(name).c_str());
    return 0;
}

// The terminal on standard output as the monitor. When it is insisted on and cannot
// be drawn in, one line says why; a standard output that is no terminal is never
// drawn in, so that a redirected run writes nothing but its own output.
int choose_terminal(bool insist, TerminalGraphics graphics) {
    if (!isatty(STDOUT_FILENO)) {
        return 1;
    }
    char reason[256] = "";
    if (terminal_display_prepare(graphics, reason) || !insist) {
        return 1;
    }
    std::fprintf(stderr, "PC1512_DISPLAY: the terminal cannot be drawn in: %s\n",
                 quoted_name(reason).c_str());
    return 0;
}

// Unset, the monitor is a window when the host has a desktop and one can be had,
// else the terminal when standard output is one, else headless; "window" and
// "terminal" insist on theirs, "none" is always headless.
int choose_display(const char* title) {
    const char* display = setting("PC1512_DISPLAY");
    const bool desktop = setting("DISPLAY") != nullptr || setting("WAYLAND_DISPLAY") != nullptr;
    TerminalGraphics graphics;
    if (!choose_terminal_graphics(&graphics)) {
        return 0;
    }
    if (display != nullptr && std::strcmp(display, "none") == 0) {
        return 1;
    }
    if (display != nullptr && std::strcmp(display, "terminal") == 0) {
        return choose_terminal(true, graphics);
    }
    const bool insist = display != nullptr && std::strcmp(display, "window") == 0;
    if (display != nullptr && !insist) {
        std::fprintf(stderr, "PC1512_DISPLAY: unknown display %s (use window, terminal or none)\n",
                     quoted_setting(display).c_str());
        return 0;
    }
    char reason[256] = "no desktop: DISPLAY and WAYLAND_DISPLAY are unset";
    if (desktop && monitor_window_prepare(title, reason)) {
        return 1;
    }
    if (!insist) {
        return choose_terminal(false, graphics);
    }
    std::fprintf(stderr, "PC1512_DISPLAY: no window can be opened: %s\n",
                 quoted_name(reason).c_str());
    return 0;
}

// The screenshot's size: unset, the screen's own 640 × 200; else a 4:3 picture.
int choose_screenshot_size() {
    const char* text = setting("PC1512_SCREENSHOT_SIZE");
    if (text == nullptr || machine_screenshot_size_from_text(text, &machine.screenshot_width,
                                                             &machine.screenshot_height)) {
        return 1;
    }
    std::fprintf(stderr,
                 "PC1512_SCREENSHOT_SIZE: %s is not a 4:3 size from %dx%d to %dx%d, such as "
                 "960x720\n",
                 quoted_setting(text).c_str(), screenshot_min_width, screenshot_min_width * 3 / 4,
                 screenshot_max_width, screenshot_max_width * 3 / 4);
    return 0;
}

}  // namespace

int16_t machine_power_on(const char* name, const char* file) {
    hold_closed_standard_descriptors();
    message_dialog_arm(name);
    // The console writes each text out whole at once (console_write flushes it), so
    // standard output needs no buffer of its own to be allocated and filled.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string title = file != nullptr ? std::string(name) + " " + file : std::string(name);
    MachineKind kind;
    if (!choose_kind(&kind)) {
        return 0;
    }
    machine_reset(kind);
    if (!choose_screenshot_size() || !choose_display(title.c_str())) {
        return 0;
    }
    machine.key_source = KeySource::terminal;
    if (const char* path = setting("PC1512_SCREENSHOT")) {
        machine.screenshot_path = path;
    }
    return 1;
}

void machine_power_off() {
    terminal_display_release();
    monitor_window_release();
}
