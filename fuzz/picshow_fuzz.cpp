// Fuzz target: the whole picshow run on arbitrary bytes as the bitmap, from the
// header and colour table through the drawing to the export of the screen, on a
// freshly powered-on machine for every input. Besides the sanitizers' checks, every
// run must restore the text mode, and a successful one must leave exactly the plane
// image file of the screen it showed, with no temporary file beside it.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/programs.h"

namespace {

std::string export_dir;

void remove_export_dir() {
    remove_tree(export_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    export_dir = make_export_dir();
    std::atexit(remove_export_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stop_on(picshow_run_fault(data, size, export_dir));
    return 0;
}
