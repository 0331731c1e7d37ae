// The program frame: power-on and power-off, the start checks, the key wait and
// the failure messages shared by picshow and scrshow.
#include "display/program_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "display/adaptor.h"
#include "machine/machine.h"

int run_program(const Program& program, int argc, char** argv) {
    const std::string title =
        std::string(program.name) + (argc > 1 ? std::string(" ") + argv[1] : "");
    if (!machine_power_on(title.c_str())) {
        return 1;
    }
    const int status = program.main(argc, argv);
    machine_power_off();
    return status;
}

bool start_checks_pass(const Program& program, int argc, [[maybe_unused]] char** argv,
                       int* status) {
    *status = 1;
    if (!detect_adaptor()) {
        std::fputs("This program requires an Amstrad PC1512 graphics adaptor.\n", stderr);
        return false;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", program.syntax);
        return false;
    }
    *status = 0;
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

int report_file_error(const char* name, int error) {
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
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
