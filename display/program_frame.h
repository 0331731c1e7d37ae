/* The frame both programs run in: the machine powered on and off around the run,
   the checks that come before any file is opened, the key wait that ends a shown
   picture, and the messages for failures. Once graphics mode has been entered, a
   failure restores the previous video mode before its message appears. */
#ifndef DISPLAY_PROGRAM_FRAME_H
#define DISPLAY_PROGRAM_FRAME_H

#include "machine/types.h"

/* What tells the programs apart to the frame. */
typedef struct Program {
    const char* name;                   /* "picshow": names the run in the monitor window's title */
    const char* syntax;                 /* the line printed when the file arguments are wrong */
    int16_t file_arguments;             /* the most file names it takes */
    const char* usage;                  /* the host's --help: the arguments and what they do */
    int (*main)(int argc, char** argv); /* the run on the powered-on machine */
} Program;

/* The whole process: powers the machine on, runs the program, powers the machine
   off. Returns the exit status; 1 when the machine cannot be powered on. On the host
   "--help" or "--version" as the only argument prints the usage or the version on
   standard output instead, status 0, without the machine. */
int run_program(const Program* program, int argc, char** argv);

/* The adaptor check, which comes before the arguments are looked at, then the file
   arguments: at least one, and no more than the program takes. Returns 1 when the program may go on
   to its file; otherwise it has printed why and the run ends with status 1. */
int16_t start_checks_pass(const Program* program, int argc);

/* Turns interrupts on for the key wait, waits for a key and restores the previous
   video mode. Returns the exit status of a run that got this far: 0, or 1 after the
   message when the screenshot asked for could not be written. */
int show_until_key(void);

/* One-line failure messages; each returns the exit status, 1. */
int report_file_error(const char* name, int error);
int report_out_of_memory(void);
/* For failures in graphics mode: the previous mode first, then the message. */
int leave_graphics_and_report(const char* name, int error);

#endif
