// What a run of picshow and scrshow costs against the least a process doing its job
// can cost, every figure from this one run. Each case is a whole process, started as
// a user starts it (no desktop, standard input, output and error on /dev/null); the
// cases take turns, each round in a new random order, so that drift in the machine's
// load touches all alike and no case always follows the same one (a process after a
// large one finds the caches cold), and each figure is a median over the rounds. A process's
// cost is its processor time (user and system, from wait4) and its wall time.
//
// The floors, built here or found on the system:
//   trivial     a C program that returns at once (floor_true)
//   write+sync  a C program that writes 64764 bytes, syncs and renames them
//               (floor_write_sync): what a durable export cannot go below
//   cksum       cksum of the 64 MiB RLE8 bitmap: every byte read once
//
// The stages of a picshow run follow from runs that stop one stage later each:
// failing the adaptor check (start-up), refusing a 24-bit header (the header), a
// 2-bit bitmap that draws nothing (the colour table, both mode switches and the key
// wait), the 640 x 200 picture (drawing) and the same with an export.
//
//   cost_floor PICSHOW SCRSHOW FLOOR_TRUE FLOOR_WRITE_SYNC CKSUM [ROUNDS [PICSHOW SCRSHOW]...]
//
// Further pairs of programs (another build's, an earlier commit's) take their turns
// in the same rounds, each with its own ratios, so that a before and an after are
// measured side by side against the same floors.
//
// The bitmaps and files are made in a directory under the current one, so that the
// export is synced to a real disk as a user's would be.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

constexpr int default_rounds = 41;
constexpr int screen_columns = 640;
constexpr int screen_lines = 200;
constexpr int64_t rle_data_bytes = int64_t(64) << 20;

// One process a round: its program, arguments and extra environment, the exit status
// it must end with, and its costs over the rounds.
struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=VALUE added to the cleaned environment
    int status;
    std::vector<double> cpu;
    std::vector<double> wall;
};

// A ratio between two cases' medians and the most it may be.
struct Goal {
    const char* text;
    int numerator;
    int denominator;
    double at_most;
    // Judged by wall time: the export, whose sync waits rather than computes, and the
    // 64 MiB bitmap against cksum of it, how long a user waits for either.
    bool by_wall;
};

struct Stage {
    const char* name;
    int with;
    int without;
};

std::vector<uint32_t> grey_levels() {
    std::vector<uint32_t> grey;
    for (uint32_t level = 0; level < 256; ++level) {
        grey.push_back(level * 0x010101);
    }
    return grey;
}

bool write_bytes(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return file != nullptr && std::fclose(file) == 0 && ok;
}

// An 8-bit, grey-scale bitmap of `width` × `height` (or of another depth with rows
// of zeros), with a diagonal pattern.
bool make_plain_bitmap(const std::string& path, uint16_t depth, int32_t width, int32_t height) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    if (depth <= 8) {
        bmp.palette = make_palette(grey_levels());
    }
    if (depth == 8) {
        bmp.pixels = pack_rows(8, width, height,
                               [](int32_t x, int32_t y) { return (x * 3 + y * 5) & 0xFF; });
    } else if (depth < 8) {
        bmp.pixels.assign(size_t(((width * depth + 31) / 32) * 4 * height), 0);
    }
    return write_bytes(path, make_bmp(bmp));
}

// A bitmap whose stored rows would fill `width` × `height` bytes: the header, the
// colour table (none for `bare`) and the visible rows are written, the rest is a
// hole, so a 1 GiB bitmap takes no disk.
bool make_sparse_bitmap(const std::string& path, int32_t width, int32_t height, bool bare) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    if (!bare) {
        bmp.palette = make_palette(grey_levels());
    }
    const int64_t rows_size = bare ? 0 : int64_t(width) * height;
    const Bytes head = make_bmp_head(bmp, uint64_t(rows_size));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && write(fd, head.data(), head.size()) == ssize_t(head.size());
    const int32_t lines = bare ? 0 : std::min(height, int32_t(screen_lines));
    std::vector<uint8_t> row(size_t(std::min(width, int32_t(screen_columns))));
    for (int32_t y = 0; ok && y < lines; ++y) {
        for (size_t x = 0; x < row.size(); ++x) {
            row[x] = uint8_t(x * 3 + size_t(y) * 5);
        }
        const int64_t stored = int64_t(height) - 1 - y;  // rows run bottom-up
        const off_t at = off_t(int64_t(head.size()) + stored * width);
        ok = pwrite(fd, row.data(), row.size(), at) == ssize_t(row.size());
    }
    ok = ok && ftruncate(fd, off_t(int64_t(head.size()) + rows_size)) == 0;
    return fd >= 0 && close(fd) == 0 && ok;
}

// An RLE8 bitmap 640 pixels wide with at least 64 MiB of encoded data: in every 32
// columns, 16 of differing values (a literal) and 16 of one value (a run), as a
// photograph's flat and busy parts alternate. A block of rows is encoded once and
// repeated.
bool make_rle_bitmap(const std::string& path) {
    constexpr int32_t block_rows = 256;
    const auto pixel = [](int32_t x, int32_t y) {
        return (x / 16) % 2 == 0 ? (x * 7 + y) & 0xFF : (x / 16 + y * 3) & 0xFF;
    };
    Bytes block = encode_rle(8, screen_columns, block_rows, pixel);
    block.resize(block.size() - 2);  // without its end of bitmap
    const int64_t blocks = (rle_data_bytes + int64_t(block.size()) - 1) / int64_t(block.size());
    BmpFile bmp;
    bmp.width = screen_columns;
    bmp.height = int32_t(blocks * block_rows);
    bmp.compression = 1;
    bmp.palette = make_palette(grey_levels());
    bmp.pixels.reserve(size_t(blocks) * block.size() + 2);
    for (int64_t i = 0; i < blocks; ++i) {
        bmp.pixels.insert(bmp.pixels.end(), block.begin(), block.end());
    }
    bmp.pixels.push_back(0);
    bmp.pixels.push_back(1);
    return write_bytes(path, make_bmp(bmp));
}

// An RLE8 header claiming (2^31 - 1) × (2^31 - 1) pixels, with 8 bytes of data.
bool make_hostile_rle_bitmap(const std::string& path) {
    BmpFile bmp;
    bmp.width = INT32_MAX;
    bmp.height = INT32_MAX;
    bmp.compression = 1;
    bmp.pixels = {255, 1, 0, 0, 255, 2, 0, 1};
    return write_bytes(path, make_bmp(bmp));
}

double seconds(const timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return seconds(t);
}

// Runs the case once; returns false when it did not end as it must.
bool run_once(Case& c, const std::vector<std::string>& base_env) {
    std::vector<std::string> env = base_env;
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<char*> argv = exec_list(c.argv);
    std::vector<char*> envp = exec_list(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(child, &status, 0, &usage) != child) {
        return false;
    }
    const double took = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != c.status) {
        std::fprintf(stderr, "cost_floor: %s ended with status %d, not %d\n", c.name.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), c.status);
        return false;
    }
    const timeval cpu[2] = {usage.ru_utime, usage.ru_stime};
    c.cpu.push_back(double(cpu[0].tv_sec + cpu[1].tv_sec) +
                    double(cpu[0].tv_usec + cpu[1].tv_usec) * 1e-6);
    c.wall.push_back(took);
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The cases of one build of the two programs, in the order the goals and stages
// below number them from first_program_case.
std::vector<Case> program_cases(const std::string& picshow, const std::string& scrshow,
                                const std::string& dir) {
    const std::string screen = dir + "/screen.bmp";
    const std::vector<std::string> headless = {"PC1512_DISPLAY=none"};
    return {
        {"picshow, no adaptor", {picshow, screen}, {"PC1512_MACHINE=pc"}, 1, {}, {}},
        {"picshow, 24-bit header refused", {picshow, dir + "/deep.bmp"}, headless, 1, {}, {}},
        {"picshow, 2-bit: nothing drawn", {picshow, dir + "/two-bit.bmp"}, headless, 0, {}, {}},
        {"picshow, 640 x 200 8-bit", {picshow, screen}, headless, 0, {}, {}},
        {"picshow, 640 x 200 8-bit, export",
         {picshow, screen, dir + "/out.4pl"},
         headless,
         0,
         {},
         {}},
        {"scrshow, plane image file", {scrshow, dir + "/planes.4pl"}, headless, 0, {}, {}},
        {"picshow, 640 x 205, 128 KiB", {picshow, dir + "/small.bmp"}, headless, 0, {}, {}},
        {"picshow, 32768 x 32768, 1 GiB", {picshow, dir + "/large.bmp"}, headless, 0, {}, {}},
        {"picshow, 54-byte (2^31-1)^2 header", {picshow, dir + "/huge.bmp"}, headless, 0, {}, {}},
        {"picshow, 64 MiB RLE8 bitmap", {picshow, dir + "/rle8.bmp"}, headless, 0, {}, {}},
        {"picshow, RLE8 (2^31-1)^2 header", {picshow, dir + "/huge-rle8.bmp"}, headless, 0, {}, {}},
    };
}

constexpr int first_program_case = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (argc > 7 && (argc - 7) % 2 != 0)) {
        std::fputs(
            "usage: cost_floor PICSHOW SCRSHOW FLOOR_TRUE FLOOR_WRITE_SYNC CKSUM "
            "[ROUNDS [PICSHOW SCRSHOW]...]\n",
            stderr);
        return 2;
    }
    const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : default_rounds;
    // Each build: its picshow and its scrshow.
    std::vector<std::pair<std::string, std::string>> builds = {{argv[1], argv[2]}};
    for (int i = 7; i + 1 < argc; i += 2) {
        builds.emplace_back(argv[i], argv[i + 1]);
    }
    std::string dir = (std::filesystem::current_path() / "cost-floor-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string screen = dir + "/screen.bmp";
    const std::string rle = dir + "/rle8.bmp";
    bool ok = make_plain_bitmap(screen, 8, screen_columns, screen_lines) &&
              make_plain_bitmap(dir + "/two-bit.bmp", 2, screen_columns, screen_lines) &&
              make_plain_bitmap(dir + "/deep.bmp", 24, screen_columns, screen_lines) &&
              make_sparse_bitmap(dir + "/small.bmp", screen_columns, 205, false) &&
              make_sparse_bitmap(dir + "/large.bmp", 32768, 32768, false) &&
              make_sparse_bitmap(dir + "/huge.bmp", INT32_MAX, INT32_MAX, true) &&
              make_hostile_rle_bitmap(dir + "/huge-rle8.bmp") && make_rle_bitmap(rle);
    const std::vector<std::string> headless = {"PC1512_DISPLAY=none"};
    std::vector<Case> cases = {
        {"trivial process", {argv[3]}, {}, 0, {}, {}},
        {"write, sync, rename 64764 bytes", {argv[4], dir + "/floor.4pl"}, {}, 0, {}, {}},
        {"cksum, 64 MiB RLE8 bitmap", {argv[5], rle}, {}, 0, {}, {}},
    };
    const size_t cases_per_build = program_cases("", "", dir).size();
    for (const auto& build : builds) {
        const std::vector<Case> own = program_cases(build.first, build.second, dir);
        cases.insert(cases.end(), own.begin(), own.end());
    }
    // Case numbers from first_program_case on are those of each build's own cases.
    const Goal goals[] = {
        {"headless picshow 640 x 200 / trivial process", 6, 0, 1.5, false},
        {"scrshow plane image file / trivial process", 8, 0, 1.3, false},
        {"picshow with export / write, sync, rename", 7, 1, 1.3, true},
        {"picshow 64 MiB RLE8 / cksum of it", 12, 2, 1.5, true},
        {"picshow 1 GiB / 128 KiB", 10, 9, 1.2, false},
        {"picshow hostile header / 128 KiB", 11, 9, 1.0, false},
        {"picshow hostile RLE8 header / 128 KiB", 13, 9, 1.0, false},
    };
    const Stage stages[] = {
        {"start-up (libraries, power-on, adaptor check)", 3, 0},
        {"header (open, read, refuse)", 4, 3},
        {"colour table, mode switches, key wait", 5, 4},
        {"drawing 640 x 200 8-bit", 6, 5},
        {"export (write, sync, rename)", 7, 6},
    };
    // The environment of this process without anything that would change a run.
    const std::vector<std::string> base_env =
        environment_without({"PC1512_", "DISPLAY=", "WAYLAND_DISPLAY="});
    // The plane image file for scrshow is picshow's own export of the picture.
    Case make_planes{
        "making planes.4pl", {builds[0].first, screen, dir + "/planes.4pl"}, headless, 0, {}, {}};
    ok = ok && run_once(make_planes, base_env);
    // A round to warm the caches, then the measured rounds.
    std::vector<size_t> order(cases.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffle_source(1512);
    for (int round = -1; ok && round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle_source);
        for (size_t i = 0; ok && i < cases.size(); ++i) {
            Case& c = cases[order[i]];
            ok = run_once(c, base_env);
            if (ok && round < 0) {
                c.cpu.clear();
                c.wall.clear();
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        std::fputs("cost_floor: making a file or running a case failed\n", stderr);
        return 1;
    }
    std::printf("whole processes, medians of %d rounds\n", rounds);
    std::printf("  %-40s %10s %10s\n", "", "cpu ms", "wall ms");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const size_t build =
            i < size_t(first_program_case) ? 0 : (i - size_t(first_program_case)) / cases_per_build;
        std::printf("  %-40s %10.3f %10.3f%s\n", c.name.c_str(), median(c.cpu) * 1e3,
                    median(c.wall) * 1e3,
                    i < size_t(first_program_case) || builds.size() == 1
                        ? ""
                        : ("  build " + std::to_string(build + 1)).c_str());
    }
    // A case number of the goals and stages, for build b.
    const auto of_build = [&](int number, size_t b) {
        return number < first_program_case ? size_t(number) : size_t(number) + b * cases_per_build;
    };
    bool all_met = true;
    for (size_t b = 0; b < builds.size(); ++b) {
        const auto cost = [&](int number, bool wall) {
            const Case& c = cases[of_build(number, b)];
            return median(wall ? c.wall : c.cpu);
        };
        std::printf("%s, %s\n", builds[b].first.c_str(), builds[b].second.c_str());
        std::printf("goals (ratio of medians, cpu and wall; * the one judged)\n");
        for (const Goal& g : goals) {
            const double cpu = cost(g.numerator, false) / cost(g.denominator, false);
            const double wall = cost(g.numerator, true) / cost(g.denominator, true);
            const bool met = (g.by_wall ? wall : cpu) <= g.at_most;
            all_met = all_met && met;
            std::printf("  %-46s cpu %6.2f%s wall %6.2f%s  goal at most %.1f: %s\n", g.text, cpu,
                        g.by_wall ? " " : "*", wall, g.by_wall ? "*" : " ", g.at_most,
                        met ? "met" : "MISSED");
        }
        std::printf("stages of a picshow run (difference of medians)\n");
        for (const Stage& s : stages) {
            std::printf("  %-46s cpu %8.3f ms   wall %8.3f ms\n", s.name,
                        (cost(s.with, false) - cost(s.without, false)) * 1e3,
                        (cost(s.with, true) - cost(s.without, true)) * 1e3);
        }
    }
    std::printf(all_met ? "every goal met\n" : "some goal missed\n");
    return 0;
}
