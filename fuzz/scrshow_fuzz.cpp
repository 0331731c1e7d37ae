// Fuzz target: the scrshow load on arbitrary bytes as the plane image file, on a
// freshly powered-on machine for every input. An in-memory file never fails to
// read, so every run must succeed, restore the text mode, and leave in display
// memory exactly the planes the file holds, colour 0 where it ends.
#include <algorithm>

#include "display/plane_image.h"
#include "fuzz/fuzz_support.h"
#include "loader/scrshow.h"
#include "machine/pc1512.h"

namespace {

// Past the plane image, at offsets 16191 to 16383, each plane keeps what the mode
// switch left there: 0.
bool rest_of_display_memory_clear() {
    for (const auto& plane : machine.key_wait_planes) {
        if (std::any_of(plane + plane_image_size, plane + plane_bytes,
                        [](uint8_t b) { return b != 0; })) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = input_file(data, size);
    power_on_afresh();
    const int status = run_quietly(scrshow_main, file);
    check_machine_after_run(status);
    check(status == 0, "an in-memory plane image file always loads");
    check(key_wait_planes_hold(data, size) && rest_of_display_memory_clear(),
          "display memory holds the planes of the file, and colour 0 where it ends");
    return 0;
}
