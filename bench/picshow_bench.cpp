// What picshow's running time follows: the screen, not the file. Times the whole
// picshow process (headless, standard input from /dev/null, with an export) on
// five bitmaps made here, and prints the median of several runs of each and their
// ratios:
//   small     an 8-bit 640 × 205 bitmap, 128 KiB of pixels, as wide as the screen so
//             that it fills the same 640 × 200 as the large one;
//   large     an 8-bit 32768 × 32768 bitmap, 1 GiB of pixels, a sparse file whose
//             visible top-left corner holds a pattern;
//   huge      a 54-byte header claiming (2^31 − 1) × (2^31 − 1) pixels;
//   rle8      640 pixels wide, 64 MiB of RLE8 data, runs and literals, all of which
//             must be decoded to reach the top 200 lines;
//   huge rle  an RLE8 header claiming (2^31 − 1) × (2^31 − 1) pixels, 8 bytes of data.
// The goal is large/small within 1.2 and huge/small and huge rle/small about 1;
// rle8/small follows the data, and its rate is printed too.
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
#include <utility>
#include <vector>

#include "tests/support/bmp_builder.h"

namespace {

constexpr int default_runs = 11;
constexpr int visible_columns = 640;
constexpr int visible_lines = 200;

constexpr int64_t rle_data_size = 64LL << 20;

struct Bitmap {
    const char* name;
    int32_t width;
    int32_t height;
    bool colour_table;  // false: the bare 54-byte header
    std::string path;
    Bytes encoded = {};  // RLE8 data; empty: stored rows
    std::vector<double> seconds = {};
};

// At least 64 MiB of RLE8 rows, 640 pixels wide: a block of 200 rows, half runs and
// half literals, repeated. Sets *rows to the number of rows it holds.
Bytes rle8_data(int32_t* rows) {
    const int32_t block_rows = 200;
    Bytes block = encode_rle(8, visible_columns, block_rows, [](int32_t x, int32_t y) {
        return (x / 16 + y) % 2 == 0 ? y % 256 : (x * 3 + y * 5) % 256;
    });
    block.resize(block.size() - 2);  // without its end of bitmap
    Bytes data;
    *rows = 0;
    while (int64_t(data.size()) < rle_data_size) {
        data.insert(data.end(), block.begin(), block.end());
        *rows += block_rows;
    }
    data.push_back(0);
    data.push_back(1);
    return data;
}

// Header and a grey-scale colour table, then the pixel rows; only the rows and
// columns picshow can show are written, the rest of the file is left a hole.
int make_bitmap(const Bitmap& b) {
    BmpFile bmp;
    bmp.width = b.width;
    bmp.height = b.height;
    if (!b.encoded.empty()) {
        bmp.compression = 1;
        bmp.pixels = b.encoded;
        const Bytes file = make_bmp(bmp);
        const int fd = open(b.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && write(fd, file.data(), file.size()) == ssize_t(file.size()) &&
               close(fd) == 0;
    }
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
    int32_t rle_rows = 0;
    Bytes rle_data = rle8_data(&rle_rows);
    const int64_t rle_size = int64_t(rle_data.size());
    std::vector<Bitmap> bitmaps = {
        {"small: 640 x 205, 128 KiB of pixels", 640, 205, true, dir + "/small.bmp"},
        {"large: 32768 x 32768, 1 GiB sparse", 32768, 32768, true, dir + "/large.bmp"},
        {"huge:  54-byte header, (2^31-1)^2", INT32_MAX, INT32_MAX, false, dir + "/huge.bmp"},
        {"rle8:  640 wide, 64 MiB of RLE8 data", 640, rle_rows, false, dir + "/rle8.bmp",
         std::move(rle_data)},
        {"huge rle: RLE8 header, (2^31-1)^2", INT32_MAX, INT32_MAX, false, dir + "/hugerle.bmp",
         Bytes{255, 1, 0, 0, 255, 2, 0, 1}},
    };
    int ok = 1;
    for (const Bitmap& b : bitmaps) {
        ok = ok && make_bitmap(b);
    }
    const std::string out = dir + "/out.4pl";
    // One run each to warm the caches, then all of them in turn so that drift in the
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
    const double rle = median(bitmaps[3].seconds);
    std::printf("  64 MiB RLE8 / small: %.3f (%.0f MiB of data a second)\n", rle / small,
                double(rle_size) / double(1 << 20) / rle);
    std::printf("  huge RLE8 header / small: %.3f (goal: about 1)\n",
                median(bitmaps[4].seconds) / small);
    return 0;
}
