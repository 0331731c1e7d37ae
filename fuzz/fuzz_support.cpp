// Fuzz target support: the input lives in a memfd opened through /proc/self/fd, so
// that the programs read it by name as a regular file without touching the disk.
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/adaptor.h"
#include "display/plane_image.h"
#include "machine/pc1512.h"

namespace {

int input_fd = -1;
std::FILE* discard = nullptr;

}  // namespace

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

std::string input_file(const uint8_t* data, size_t size) {
    if (input_fd < 0) {
        input_fd = memfd_create("fuzz-input", 0);
        check(input_fd >= 0, "memfd_create");
    }
    check(ftruncate(input_fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(input_fd, data + done, size - done, off_t(done));
        check(put > 0, "pwrite");
        done += size_t(put);
    }
    return "/proc/self/fd/" + std::to_string(input_fd);
}

void power_on_afresh() {
    // The checks read display memory at the key wait, never the record of events;
    // a check that compares what the monitor shows asks for it.
    machine_keeps_record = false;
    machine_keeps_key_wait_screen = false;
    machine_keeps_key_wait_planes = true;
    machine_reset(MachineKind::pc1512);
    adaptor_reset();
}

int run_quietly(int (*program_main)(int, char**), const std::string& first,
                const std::string& second) {
    if (discard == nullptr) {
        discard = std::fopen("/dev/null", "w");
        check(discard != nullptr, "open /dev/null");
    }
    std::vector<std::string> args = {"program", first};
    if (!second.empty()) {
        args.push_back(second);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::FILE* const saved_out = stdout;
    std::FILE* const saved_err = stderr;
    stdout = discard;
    stderr = discard;
    const int status = program_main(int(args.size()), argv.data());
    stdout = saved_out;
    stderr = saved_err;
    return status;
}

void check_machine_after_run(int status) {
    check(status == 0 || status == 1, "exit status is 0 or 1");
    check(machine.video_mode == video_mode_colour_text, "the text mode is restored");
    check(machine.bios_data[bios_video_mode_byte] == video_mode_colour_text &&
              machine.mode_select == machine.bios_data[bios_mode_select_byte],
          "the mode register holds what the BIOS set for the text mode");
    check(machine.key_waits == (status == 0 ? 1 : 0), "one key wait on success, none on failure");
}

bool key_wait_planes_hold(const uint8_t* file, size_t size) {
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        const size_t start = size_t(plane) * plane_image_size;
        const size_t held = size > start ? std::min(size - start, size_t(plane_image_size)) : 0;
        const uint8_t* memory = machine.key_wait_planes[plane];
        if (std::memcmp(memory, file + start, held) != 0 ||
            std::any_of(memory + held, memory + plane_image_size,
                        [](uint8_t b) { return b != 0; })) {
            return false;
        }
    }
    return true;
}
