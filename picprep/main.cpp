// picprep's entry point: the command line, then the pictures, each decoded in a
// child of its own.
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "picprep/batch.h"
#include "picprep/bounded_decode.h"
#include "picprep/disk.h"
#include "picprep/options.h"
#include "services/standard_descriptors.h"

namespace {

// The parent's own allocations are a few screens: one that fails ends the run.
[[noreturn]] void out_of_memory() {
    std::fputs("Out of memory\n", stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: an output or a decode's pipe must never become the
    // standard error that a closed one would leave free.
    hold_closed_standard_descriptors();
    // The screen's working fields and libvips's buffers are each a few hundred
    // kilobytes to a few megabytes, allocated and freed over and over: kept in the heap
    // rather than mapped afresh each time, their pages fault in once, not at every use.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    std::set_new_handler(out_of_memory);
    Options options;
    std::string error;
    switch (parse_options(argc, argv, &options, &error)) {
        case Command::help:
            std::fputs(picprep_usage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case Command::version:
            std::printf("picprep %s\n", PICSHOW_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        case Command::syntax_error:
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        case Command::run:
            break;
    }
    // Before any thread and before libvips: each decode child is forked from this
    // helper, a copy of picprep as it is now.
    if (!start_decode_helper()) {
        std::fprintf(stderr, "picprep: the decodes cannot be started: %s\n", std::strerror(errno));
        return 1;
    }
    const int status = !options.disk.empty()     ? make_disks(options)
                       : options.out_dir.empty() ? prepare_one(options)
                                                 : prepare_batch(options);
    stop_decode_helper();
    return status;
}
