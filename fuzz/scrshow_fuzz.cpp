// Fuzz target: the scrshow load on arbitrary bytes as the plane image file, on a
// freshly powered-on machine for every input. An in-memory file never fails to
// read, so every run must succeed, restore the text mode, and, for a file that
// holds all four planes, show exactly the planes it holds.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "loader/scrshow.h"
#include "machine/pc1512.h"
#include "tests/support/plane_file.h"

namespace {

// Offset 16191 (the last eight pixels of line 199) keeps what the mode switch left
// there, which is colour 0, as colours_from_planes gives it.
bool screen_shows_planes(const uint8_t* data) {
    const Bytes planes(data, data + plane_file_size);
    return colours_from_planes(planes) == machine.key_wait_screen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = input_file(data, size);
    power_on_afresh();
    const int status = run_quietly(scrshow_main, file);
    check_machine_after_run(status);
    check(status == 0, "an in-memory plane image file always loads");
    if (size >= plane_file_size) {
        check(screen_shows_planes(data), "the screen shows the four planes of the file");
    }
    return 0;
}
