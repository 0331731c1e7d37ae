/* The program frame: power-on and power-off, the start checks, the key wait and
   the failure messages shared by picshow and scrshow. */
#include "display/program_frame.h"

#include <stdio.h>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/system_error.h"

static int report_write_error(int error) {
    fprintf(stderr, "write error: %s\n", machine_error_text(error));
    return 1;
}

/* Output that never reached its file (the help, or "Done.") is a failure, not a
   success. */
int run_program(const Program* program, int argc, char** argv) {
    int status;
    int error;
    if (machine_answer_option(program->name, program->usage, argc, argv)) {
        error = console_close();
        return error != 0 ? report_write_error(error) : 0;
    }
    if (!machine_power_on(program->name, argc > 1 ? argv[1] : 0)) {
        return 1;
    }
    status = program->main(argc, argv);
    machine_power_off();
    error = console_close();
    if (error != 0) {
        status = report_write_error(error);
    }
    return status;
}

int16_t start_checks_pass(const Program* program, int argc) {
    if (!detect_adaptor()) {
        fputs("This program requires an Amstrad PC1512 graphics adaptor.\n", stderr);
        return 0;
    }
    if (argc < 2 || argc > program->file_arguments + 1) {
        fprintf(stderr, "%s\n", program->syntax);
        return 0;
    }
    return 1;
}

/* A key reaches the program through the keyboard interrupt, which fills the BIOS
   keyboard buffer that the key wait reads; interrupts are turned on first so that
   the wait cannot hang on whatever the mode switch left the interrupt flag at.
   A screenshot the wait could not write is reported only now: in graphics mode the
   terminal display's alternate screen would have swallowed the message. */
int show_until_key(void) {
    FileFailure screenshot;
    interrupts_on();
    console_wait_key();
    leave_graphics();
    screenshot = machine_screenshot_failure();
    if (screenshot.error != 0) {
        return report_file_error(screenshot.name, screenshot.error);
    }
    return 0;
}

/* A file call that failed for want of memory (the stream's buffer, the kernel's own)
   is a failed allocation like any other. */
int report_file_error(const char* name, int error) {
    if (error == ENOMEM) {
        return report_out_of_memory();
    }
    fprintf(stderr, "%s: %s\n", machine_shown_name(name), machine_error_text(error));
    return 1;
}

int report_out_of_memory(void) {
    fputs("Out of memory\n", stderr);
    return 1;
}

int leave_graphics_and_report(const char* name, int error) {
    leave_graphics();
    return report_file_error(name, error);
}
