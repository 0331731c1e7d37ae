// Fuzz target: the whole picshow run on arbitrary bytes as the bitmap, from the
// header and colour table through the drawing to the export of the screen, on a
// freshly powered-on machine for every input. Besides the sanitizers' checks, every
// run must restore the text mode, and a successful one must leave exactly the plane
// image file of the screen it showed, with no temporary file beside it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/pc1512.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "viewer/bitmap_header.h"
#include "viewer/picshow.h"

namespace {

constexpr const char* export_name = "screen.4pl";

std::string export_dir;

// A directory in memory when the machine has one, so the export's sync is cheap.
std::string make_export_dir() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/picshow-fuzz-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return pattern;
}

void remove_export_dir() {
    remove_tree(export_dir);
}

// The export is display memory at the key wait, every plane from offset 0 to 16190;
// offset 16191 (the last eight pixels of line 199) is never part of it.
bool export_matches_screen(const Bytes& file) {
    return file.size() == plane_file_size && key_wait_planes_hold(file.data(), file.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    export_dir = make_export_dir();
    std::atexit(remove_export_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bitmap = input_file(data, size);
    const std::string target = export_dir + "/" + export_name;
    unlink(target.c_str());
    power_on_afresh();
    reset_bitmap_state();
    const int status = run_quietly(picshow_main, bitmap, target);
    check_machine_after_run(status);
    const std::vector<std::string> left = list_dir(export_dir);
    if (status == 0) {
        check(left.size() == 1 && left[0] == export_name, "only the plane image file is left");
        check(export_matches_screen(read_file(target)), "the export holds the screen shown");
    } else {
        check(left.empty(), "a failed run leaves no file behind");
    }
    return 0;
}
