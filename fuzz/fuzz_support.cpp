// Fuzz target support: the input lives in a memfd opened through /proc/self/fd, so
// that the programs read it by name as a regular file without touching the disk.
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display/adaptor.h"
#include "machine/pc1512.h"

namespace {

constexpr uint8_t text_mode = 3;
constexpr uint16_t video_interrupt = 0x10;
// A full screen of groups is 16000 plots of five port writes; the rest (mode
// switches, plane selects, retrace reads, the key wait) is small beside it.
constexpr size_t record_limit = 120000;

int input_fd = -1;
std::FILE* discard = nullptr;

bool is_set_mode(const MachineEvent& e) {
    return e.kind == EventKind::bios_call && e.number == video_interrupt && (e.value >> 8) == 0;
}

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
    machine_keeps_record = true;  // the checks read it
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
    check(machine.video_mode == text_mode, "the text mode is restored");
    const MachineEvent* last_set = nullptr;
    for (const MachineEvent& e : machine.record) {
        if (is_set_mode(e)) {
            last_set = &e;
        }
    }
    check(last_set == nullptr || last_set->value == text_mode, "the last mode set is mode 3");
    check(machine.record.size() < record_limit, "the machine record stays bounded");
    check(machine.key_waits == (status == 0 ? 1 : 0), "one key wait on success, none on failure");
}
