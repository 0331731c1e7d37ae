// The signals that end or stop the program while it holds the host's terminal or a
// window: the parts of the machine that change the host's state register hooks that
// put it back, so that no signal leaves a raw terminal, a window or a temporary file.
#pragma once

#include <cstddef>

// Runs `cleanup` (async-signal-safe, and never waiting on a terminal or a pipe) when a
// signal whose default action ends the process ends the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, ..., the fault signals SIGSEGV, SIGBUS, SIGABRT, ...; not SIGXFSZ,
// which the file replacement ignores), before it ends as the signal would; hooks run
// in reverse order of adding.
void machine_at_fatal_signal(void (*cleanup)());
// Runs `stop` on SIGTSTP before the process stops and `resume` on SIGCONT after.
void machine_at_stop_signal(void (*stop)(), void (*resume)());
// Runs the fatal-signal cleanup hooks now, in reverse order of adding, for an end the
// program did not choose (the X server going away). Async-signal-safe; a hook that has
// run, here or from a signal, never runs again.
void machine_run_exit_hooks();
// Makes a SIGBUS during machine_copy_from_mapping end that copy rather than the run.
// False when it cannot: the signal has a handler not taken over here (a sanitizer's),
// and a file should then not be mapped.
bool machine_catch_bus_errors();
// Copies `count` bytes from a file's mapping; false when the file has shrunk under
// the mapping and the copy met bytes that are gone. Needs machine_catch_bus_errors.
bool machine_copy_from_mapping(void* to, const void* from, size_t count);
