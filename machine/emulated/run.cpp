// The run around a program on the host: "--help" and "--version", and the end of a
// run whose own allocations fail (the window, the terminal display, the file
// services allocate; the programs' shared code does not).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "machine/emulated/pc1512.h"
#include "machine/machine.h"
#include "machine/registers.h"
#include "services/signals.h"

namespace {

// An allocation that fails ends the run here rather than with an exception: the
// previous video mode first, which takes the window and the terminal display away,
// then the exit hooks give the terminal its modes back and remove any temporary
// file, then the one line. An allocation failing on the way out goes straight to
// the message.
[[noreturn]] void end_out_of_memory() {
    static bool ending = false;
    if (!ending) {
        ending = true;
        if (machine.mode_before_graphics >= 0 &&
            machine.mode_before_graphics != video_mode_640_graphics &&
            bios_get_video_mode() == video_mode_640_graphics) {
            bios_set_video_mode(uint8_t(machine.mode_before_graphics));
        }
        machine_run_exit_hooks();
    }
    std::fputs("Out of memory\n", stderr);
    _exit(1);
}

// What --help prints after the program's own usage lines.
const char common_usage[] =
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  PC1512_MACHINE     the emulated machine: pc1512 (the default, a PC1512 with its\n"
    "                     graphics adaptor), pc1512-no-adaptor, or pc (an ordinary PC)\n"
    "  PC1512_DISPLAY     the monitor: window, terminal or none; unset, a window on a\n"
    "                     desktop, else the terminal when standard output is one,\n"
    "                     else none\n"
    "  PC1512_TERMINAL    how the terminal draws: sixel, kitty, iterm or symbols\n"
    "                     (unset: what the terminal can do)\n"
    "  PC1512_SCREENSHOT  a file: every key wait writes the screen there as a PNG\n"
    "  PC1512_SCREENSHOT_SIZE  the screenshot's size, 4:3 (such as 960x720); unset:\n"
    "                     the screen's own 640 x 200\n"
    "\n"
    "Exit status: 0 on success; 1 after any failure, with one line on standard error.\n";

}  // namespace

// "--help" and "--version" count only as the only argument: with a second argument,
// or spelled "./--help", they name a file.
int16_t machine_answer_option(const char* name, const char* usage, int argc, char** argv) {
    std::set_new_handler(end_out_of_memory);
    // A write past the file-size limit (standard output, the export, the screenshot)
    // fails with EFBIG and is reported as the failed write it is, the same with or
    // without an export, rather than the signal ending the run half written.
    signal(SIGXFSZ, SIG_IGN);
    if (argc != 2) {
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        std::fputs(common_usage, stdout);
        return 1;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, PICSHOW_VERSION);
        return 1;
    }
    return 0;
}
