// Fuzz target support: the input lives in a memfd opened through /proc/self/fd, so
// that the programs read it by name as a regular file without touching the disk.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/plane_image.h"
#include "fuzz/plain_reading.h"
#include "loader/scrshow.h"
#include "machine/emulated/pc1512.h"
#include "tests/support/in_process.h"
#include "tests/support/programs.h"
#include "viewer/picshow.h"

namespace {

// The name picshow is told to export to, and the only entry a successful run may leave in the
// export directory.
constexpr const char* export_name = "screen.4pl";

// Stays -1 until the first input, then holds the one descriptor that every later input refills.
int input_fd = -1;
std::FILE* discard = nullptr;
// Kept from input to input, so that the checks take no fresh memory for each.
Bytes exported;
PlainPicture plain;

bool all_zero(const uint8_t* begin, const uint8_t* end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// Past the plane image, at offsets 16191 to 16383, each plane keeps what the mode
// switch left there: 0.
bool rest_of_display_memory_clear() {
    for (const auto& plane : machine.key_wait_planes) {
        if (!all_zero(plane + plane_image_size, plane + plane_bytes)) {
            return false;
        }
    }
    return true;
}

// Reads the file into `bytes`, at most `limit` bytes of it, reusing their memory.
void read_file_into(const std::string& path, size_t limit, Bytes& bytes) {
    // Sized to the limit first so that read can write straight into the vector, then cut to the
    // bytes that arrived. A file that cannot be opened ends up empty.
    bytes.resize(limit);
    size_t done = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got;
        // One read may return less than was asked for, so it repeats until the limit, the end of
        // the file (0) or an error (-1).
        while (done < limit && (got = read(fd, bytes.data() + done, limit - done)) > 0) {
            done += size_t(got);
        }
        close(fd);
    }
    bytes.resize(done);
}

}  // namespace

// Does nothing on nullptr, so callers can pass a check's result straight in.
void stop_on(const char* fault) {
    if (fault != nullptr) {
        std::fprintf(stderr, "fuzz check failed: %s\n", fault);
        std::abort();
    }
}

std::string input_file(const uint8_t* data, size_t size) {
    if (input_fd < 0) {
        input_fd = memfd_create("fuzz-input", 0);
        stop_on(input_fd < 0 ? "memfd_create" : nullptr);
    }
    // Emptying the file first keeps the tail of a longer previous input from showing behind a
    // shorter one.
    stop_on(ftruncate(input_fd, 0) != 0 ? "ftruncate" : nullptr);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(input_fd, data + done, size - done, off_t(done));
        // Zero counts as a failure too, since a write that makes no progress would loop forever.
        stop_on(put <= 0 ? "pwrite" : nullptr);
        done += size_t(put);
    }
    // The name works only in this process, and its contents last until the next call replaces
    // them.
    return "/proc/self/fd/" + std::to_string(input_fd);
}

std::string make_export_dir() {
    const char* temporary = std::getenv("TMPDIR");
    const char* base = access("/dev/shm", W_OK) == 0        ? "/dev/shm"
                       : temporary != nullptr && *temporary ? temporary
                                                            : "/tmp";
    std::string pattern = std::string(base) + "/picshow-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern itself becomes the directory's
    // name.
    stop_on(mkdtemp(pattern.data()) == nullptr ? "mkdtemp" : nullptr);
    return pattern;
}

int run_quietly(int (*program_main)(int, char**), const std::string& first,
                const std::string& second, bool keep_screen) {
    if (discard == nullptr) {
        discard = std::fopen("/dev/null", "w");
        stop_on(discard == nullptr ? "open /dev/null" : nullptr);
    }
    std::vector<std::string> args = {"program", first};
    // An empty second argument is left out altogether, so the program sees an argument count of 2,
    // not 3.
    if (!second.empty()) {
        args.push_back(second);
    }
    // The checks read display memory at the key wait, never the record of events.
    const bool kept_record = machine_keeps_record;
    const bool kept_screen = machine_keeps_key_wait_screen;
    const bool kept_planes = machine_keeps_key_wait_planes;
    machine_keeps_record = false;
    machine_keeps_key_wait_screen = keep_screen;
    machine_keeps_key_wait_planes = true;
    // Only the stream pointers are swapped, and they are put back before the caller checks
    // anything, so that a message from stop_on still reaches the real stderr.
    std::FILE* const saved_out = stdout;
    std::FILE* const saved_err = stderr;
    stdout = discard;
    stderr = discard;
    const int status = run_in_process(program_main, std::move(args));
    stdout = saved_out;
    stderr = saved_err;
    machine_keeps_record = kept_record;
    machine_keeps_key_wait_screen = kept_screen;
    machine_keeps_key_wait_planes = kept_planes;
    return status;
}

// Judges the state the last run left in the global machine, so it has to be called before another
// run.
const char* machine_fault(int status) {
    if (status != 0 && status != 1) {
        return "exit status is 0 or 1";
    }
    if (machine.video_mode != video_mode_colour_text) {
        return "the text mode is restored";
    }
    // The register is compared with the BIOS's own copy in its data area, so the expected value
    // need not be spelled out here.
    if (machine.bios_data[bios_video_mode_byte] != video_mode_colour_text ||
        machine.mode_select != machine.bios_data[bios_mode_select_byte]) {
        return "the mode register holds what the BIOS set for the text mode";
    }
    if (machine.key_waits != (status == 0 ? 1 : 0)) {
        return "one key wait on success, none on failure";
    }
    return nullptr;
}

bool key_wait_planes_hold(const uint8_t* file, size_t size) {
    for (int plane = 0; plane < plane_image_planes; ++plane) {
        const size_t start = size_t(plane) * plane_image_size;
        // The comparison with start keeps the unsigned subtraction from wrapping. With 20000
        // bytes, plane 0 holds 16191, plane 1 holds 20000 - 16191 = 3809 and the later planes 0;
        // bytes past the last plane are ignored.
        const size_t held = size > start ? std::min(size - start, size_t(plane_image_size)) : 0;
        const uint8_t* memory = machine.key_wait_planes[plane];
        if (std::memcmp(memory, file + start, held) != 0 ||
            !all_zero(memory + held, memory + plane_image_size)) {
            return false;
        }
    }
    return true;
}

const char* picshow_run_fault(const uint8_t* data, size_t size, const std::string& export_dir) {
    const std::string target = export_dir + "/" + export_name;
    const int status = run_quietly(picshow_main, input_file(data, size), target);
    if (const char* fault = machine_fault(status)) {
        return fault;
    }
    const std::vector<std::string> left = list_dir(export_dir);
    if (status != 0) {
        return left.empty() ? nullptr : "a failed run leaves no file behind";
    }
    if (left.size() != 1 || left[0] != export_name) {
        return "only the plane image file is left";
    }
    // The export is display memory at the key wait, every plane from offset 0 to
    // 16190; offset 16191 (the last eight pixels of line 199) is never part of it.
    // One byte more than the file should hold shows a file too long.
    read_file_into(target, size_t(plane_image_file_size) + 1, exported);
    // The bytes are already in memory, and the next run needs the directory empty again.
    unlink(target.c_str());
    // The size is compared first because the plane check takes missing bytes as 0: a cut export of
    // a black screen would otherwise pass.
    if (exported.size() != size_t(plane_image_file_size) ||
        !key_wait_planes_hold(exported.data(), exported.size())) {
        return "the export holds the screen shown";
    }
    return nullptr;
}

const char* scrshow_run_fault(const uint8_t* data, size_t size) {
    const int status = run_quietly(scrshow_main, input_file(data, size));
    if (const char* fault = machine_fault(status)) {
        return fault;
    }
    // Status 1 satisfies the machine checks, so a refusal has to be caught separately here.
    if (status != 0) {
        return "an in-memory plane image file always loads";
    }
    if (!key_wait_planes_hold(data, size) || !rest_of_display_memory_clear()) {
        return "display memory holds the planes of the file, and colour 0 where it ends";
    }
    return nullptr;
}

const char* picshow_reading_fault(const uint8_t* data, size_t size) {
    // The empty second argument means no export; the screen is kept because the comparison below
    // needs it.
    const int status = run_quietly(picshow_main, input_file(data, size), "", true);
    if (const char* fault = machine_fault(status)) {
        return fault;
    }
    read_plainly(data, size, plain);
    if (!plain.shown) {
        // When the plain reading refuses the file there is no picture to compare, so the exit
        // status alone decides.
        return status == 1 ? nullptr : "a file the plain reading refuses is refused";
    }
    if (status != 0) {
        return "a file the plain reading shows is shown";
    }
    return machine.key_wait_screen == plain.colours ? nullptr : "the screen is the plain reading's";
}
