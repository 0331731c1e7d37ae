// Fuzz target: picshow's drawing against a plain reading of the same bytes, on a
// freshly powered-on machine for every input. The viewer seeks to the rows and
// groups the screen can show and decodes run-length codes as they come; the plain
// reading reads every stored row and group in file order from the row's start. The
// screens at the key wait must be equal, and a file one refuses the other refuses.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stop_on(picshow_reading_fault(data, size));
    return 0;
}
