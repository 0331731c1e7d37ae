// Running picshow or scrshow in the test's own process, as at program start: a
// freshly reset PC1512 with its adaptor, the adaptor library unprobed and the
// viewer's header template and black palette back in place.
#pragma once

#include <string>
#include <vector>

#include "display/adaptor.h"
#include "machine/emulated/pc1512.h"
#include "viewer/bitmap_header.h"

using ProgramMain = int (*)(int, char**);

// Returns the program's exit status; the machine keeps what the run left.
inline int run_in_process(ProgramMain program, std::vector<std::string> args) {
    machine_reset(MachineKind::pc1512);
    adaptor_reset();
    reset_bitmap_state();
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return program(int(args.size()), argv.data());
}
