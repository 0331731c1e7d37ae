// Fuzz target: the scrshow load on arbitrary bytes as the plane image file, on a
// freshly powered-on machine for every input. An in-memory file never fails to
// read, so every run must succeed, restore the text mode, and leave in display
// memory exactly the planes the file holds, colour 0 where it ends.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stop_on(scrshow_run_fault(data, size));
    return 0;
}
