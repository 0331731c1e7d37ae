// The program frame: power-on and power-off, the start checks, the key wait and
// the failure messages shared by picshow and scrshow.
#include "display/program_frame.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "display/adaptor.h"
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
        if (adaptor_probed == 1 && saved_mode != video_mode_640_graphics &&
            bios_get_video_mode() == video_mode_640_graphics) {
            leave_graphics();
        }
        machine_run_exit_hooks();
    }
    report_out_of_memory();
    _exit(1);
}

int report_write_error(int error) {
    std::fprintf(stderr, "write error: %s\n", std::strerror(error));
    return 1;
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
    "\n"
    "Exit status: 0 on success; 1 after any failure, with one line on standard error.\n";

// "--help" and "--version" count only as the only argument: with a second argument,
// or spelled "./--help", they name a file.
bool answered_option(const Program& program, int argc, char** argv) {
    if (argc != 2) {
        return false;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(program.usage, stdout);
        std::fputs(common_usage, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program.name, PICSHOW_VERSION);
        return true;
    }
    return false;
}

}  // namespace

int run_program(const Program& program, int argc, char** argv) {
    std::set_new_handler(end_out_of_memory);
    if (answered_option(program, argc, argv)) {
        // Help that never reached its file is a failure too.
        const int error = console_close();
        return error != 0 ? report_write_error(error) : 0;
    }
    const std::string title =
        std::string(program.name) + (argc > 1 ? std::string(" ") + argv[1] : "");
    if (!machine_power_on(title.c_str())) {
        return 1;
    }
    int status = program.main(argc, argv);
    machine_power_off();
    // "Done." that never reached its file is a failure, not a success.
    if (const int error = console_close()) {
        status = report_write_error(error);
    }
    return status;
}

bool start_checks_pass(const Program& program, int argc) {
    if (!detect_adaptor()) {
        std::fputs("This program requires an Amstrad PC1512 graphics adaptor.\n", stderr);
        return false;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", program.syntax);
        return false;
    }
    return true;
}

// A key reaches the program through the keyboard interrupt, which fills the BIOS
// keyboard buffer that the key wait reads; interrupts are turned on first so that
// the wait cannot hang on whatever the mode switch left the interrupt flag at.
// A screenshot the wait could not write is reported only now: in graphics mode the
// terminal display's alternate screen would have swallowed the message.
int show_until_key() {
    interrupts_on();
    console_wait_key();
    leave_graphics();
    const FileFailure screenshot = machine_screenshot_failure();
    if (screenshot.error != 0) {
        return report_file_error(screenshot.name, screenshot.error);
    }
    return 0;
}

// A file call that failed for want of memory (the stream's buffer, the kernel's own)
// is a failed allocation like any other.
int report_file_error(const char* name, int error) {
    if (error == ENOMEM) {
        return report_out_of_memory();
    }
    std::fprintf(stderr, "%s: %s\n", machine_shown_name(name), std::strerror(error));
    return 1;
}

int report_out_of_memory() {
    std::fputs("Out of memory\n", stderr);
    return 1;
}

int leave_graphics_and_report(const char* name, int error) {
    leave_graphics();
    return report_file_error(name, error);
}
