// What picshow's running time follows: the screen, not the file. Times the whole
// picshow process (headless, standard input from /dev/null, with an export) on
// three bitmaps made here, and prints the median of several runs of each and their
// ratios:
//   small  an 8-bit 640 × 205 bitmap, 128 KiB of pixels, as wide as the screen so
//          that it fills the same 640 × 200 as the large one;
//   large  an 8-bit 32768 × 32768 bitmap, 1 GiB of pixels, a sparse file whose
//          visible top-left corner holds a pattern;
//   huge   a 54-byte header claiming (2^31 − 1) × (2^31 − 1) pixels.
// The goal is large/small within 1.2 and huge/small about 1.
//
// Usage: picshow_bench <picshow> [runs]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"

namespace {

constexpr int default_runs = 11;
constexpr int visible_columns = 640;
constexpr int visible_lines = 200;

struct Bitmap {
    const char* name;
    int32_t width;
    int32_t height;
    bool colour_table;  // false: the bare 54-byte header
    std::string path;
    std::vector<double> seconds;
};

// Header and a grey-scale colour table, then the pixel rows; only the rows and
// columns picshow can show are written, the rest of the file is left a hole.
int make_bitmap(const Bitmap& b) {
    BmpFile bmp;
    bmp.width = b.width;
    bmp.height = b.height;
    if (b.colour_table) {
        std::vector<uint32_t> grey;
        for (uint32_t level = 0; level < 256; ++level) {
            grey.push_back(level * 0x010101);
        }
        bmp.palette = make_palette(grey);
    }
    const int64_t rows_size = b.colour_table ? int64_t(b.width) * b.height : 0;
    const Bytes head = make_bmp_head(bmp, uint64_t(rows_size));
    const int64_t offset = int64_t(head.size());
    const int fd = open(b.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, head.data(), head.size()) != offset) {
        return 0;
    }
    if (b.colour_table) {
        const int32_t lines = std::min(b.height, int32_t(visible_lines));
        std::vector<uint8_t> row(size_t(std::min(b.width, int32_t(visible_columns))));
        for (int32_t y = 0; y < lines; ++y) {
            for (size_t x = 0; x < row.size(); ++x) {
                row[x] = uint8_t(x * 3 + size_t(y) * 5);
            }
            const int64_t stored = int64_t(b.height) - 1 - y;  // rows run bottom-up
            const off_t at = off_t(offset + stored * b.width);
            if (pwrite(fd, row.data(), row.size(), at) != ssize_t(row.size())) {
                return 0;
            }
        }
    }
    return ftruncate(fd, off_t(offset + rows_size)) == 0 && close(fd) == 0;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One whole picshow process; returns its wall time, or a negative value on failure.
double time_run(const std::string& picshow, const std::string& bitmap, const std::string& out) {
    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("PC1512_DISPLAY", "none", 1);
        unsetenv("PC1512_MACHINE");
        unsetenv("PC1512_SCREENSHOT");
        execl(picshow.c_str(), picshow.c_str(), bitmap.c_str(), out.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return now() - start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Usage: picshow_bench <picshow> [runs]\n", stderr);
        return 1;
    }
    const std::string picshow = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : default_runs;
    std::string dir = (std::filesystem::temp_directory_path() / "picshow-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<Bitmap> bitmaps = {
        {"small: 640 x 205, 128 KiB of pixels", 640, 205, true, dir + "/small.bmp", {}},
        {"large: 32768 x 32768, 1 GiB sparse", 32768, 32768, true, dir + "/large.bmp", {}},
        {"huge:  54-byte header, (2^31-1)^2", INT32_MAX, INT32_MAX, false, dir + "/huge.bmp", {}},
    };
    int ok = 1;
    for (const Bitmap& b : bitmaps) {
        ok = ok && make_bitmap(b);
    }
    const std::string out = dir + "/out.4pl";
    // One run each to warm the caches, then the three in turn so that drift in the
    // machine's load touches all of them alike.
    for (int run = -1; ok && run < runs; ++run) {
        for (Bitmap& b : bitmaps) {
            const double seconds = time_run(picshow, b.path, out);
            ok = seconds >= 0;
            if (ok && run >= 0) {
                b.seconds.push_back(seconds);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        std::fputs("picshow_bench: making a bitmap or running picshow failed\n", stderr);
        return 1;
    }
    std::printf("picshow, whole process, median of %d runs:\n", runs);
    for (const Bitmap& b : bitmaps) {
        std::printf("  %-40s %8.2f ms\n", b.name, median(b.seconds) * 1e3);
    }
    const double small = median(bitmaps[0].seconds);
    std::printf("  1 GiB / 128 KiB:     %.3f (goal: at most 1.2)\n",
                median(bitmaps[1].seconds) / small);
    std::printf("  huge header / small: %.3f\n", median(bitmaps[2].seconds) / small);
    return 0;
}
