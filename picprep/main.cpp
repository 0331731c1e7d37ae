// picprep's entry point: the command line, libvips started, then the pictures.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "picprep/batch.h"
#include "picprep/disk.h"
#include "picprep/options.h"
#include "picprep/reading.h"

int main(int argc, char** argv) {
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
    // The screen's working fields and libvips's buffers are each a few hundred
    // kilobytes to a few megabytes, allocated and freed over and over: kept in the heap
    // rather than mapped afresh each time, their pages fault in once, not at every use.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // One libvips thread a picture: a batch runs a picture on every core, and a single
    // picture costs the least processor time this way (its decode is one stream).
    const bool batch = !options.out_dir.empty();
    if (!start_reading(argv[0], 1)) {
        std::fputs("picprep: libvips cannot be started\n", stderr);
        return 1;
    }
    if (!options.disk.empty()) {
        return make_disks(options);
    }
    return batch ? prepare_batch(options) : prepare_one(options);
}
