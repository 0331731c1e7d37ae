// Powering the emulated machine on for a program run: the PC1512_* environment
// variables choose the kind of machine, the monitor and the screenshot.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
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

int choose_display() {
    const char* display = setting("PC1512_DISPLAY");
    if (display == nullptr || std::strcmp(display, "none") == 0) {
        return 1;
    }
    std::fprintf(stderr, "PC1512_DISPLAY: unknown display \"%s\" (use none)\n", display);
    return 0;
}

}  // namespace

int machine_power_on(const char* title) {
    (void)title;
    MachineKind kind;
    if (!choose_kind(&kind) || !choose_display()) {
        return 0;
    }
    machine_reset(kind);
    machine.key_source = KeySource::terminal;
    if (const char* path = setting("PC1512_SCREENSHOT")) {
        machine.screenshot_path = path;
    }
    return 1;
}

void machine_power_off() {}
