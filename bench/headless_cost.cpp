// What the monitor window costs a headless run: picshow built with the window
// support against the same picshow built without it, each run as a whole process
// with no desktop and PC1512_DISPLAY unset, on a 640 × 200, 8-bit picture, in
// alternation, each first in turn. Prints the median wall time of each and their ratio.
//
//   headless_cost PICSHOW_WITH_WINDOW PICSHOW_HEADLESS_ONLY [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

constexpr int default_runs = 41;
constexpr double goal_ratio = 1.1;

std::string write_picture(const std::string& dir) {
    std::vector<uint32_t> grey;
    for (uint32_t level = 0; level < 256; ++level) {
        grey.push_back(level * 0x010101);
    }
    const std::string path = dir + "/picture.bmp";
    write_file(path, make_packed_bmp(8, 640, 200, grey,
                                     [](int32_t x, int32_t y) { return (x + 3 * y) & 0xFF; }));
    return path;
}

// One whole run, as a user starts it on a machine with no desktop; seconds.
double timed_run(const std::string& program, const std::string& picture) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_program(
        program, {picture}, {{"PC1512_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (r.status != 0 || r.out != "Done.\n") {
        std::fprintf(stderr, "%s failed: status %d, %s\n", program.c_str(), r.status,
                     r.err.c_str());
        std::exit(1);
    }
    return took.count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: headless_cost PICSHOW_WITH_WINDOW PICSHOW_HEADLESS_ONLY [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : default_runs;
    const std::string dir = make_temp_dir();
    const std::string picture = write_picture(dir);
    timed_run(argv[1], picture);  // warm the page cache for both
    timed_run(argv[2], picture);
    std::vector<double> with_window;
    std::vector<double> headless_only;
    // Each pair swaps which build goes first: the second run of a pair is measurably
    // faster, and that must not count for either build.
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            with_window.push_back(timed_run(argv[1], picture));
            headless_only.push_back(timed_run(argv[2], picture));
        } else {
            headless_only.push_back(timed_run(argv[2], picture));
            with_window.push_back(timed_run(argv[1], picture));
        }
    }
    remove_tree(dir);
    const double a = median(with_window);
    const double b = median(headless_only);
    std::printf("headless picshow, 640 x 200 8-bit picture, %d runs each, no desktop\n", runs);
    std::printf("  with window support:  median %.3f ms\n", a * 1e3);
    std::printf("  headless-only build:  median %.3f ms\n", b * 1e3);
    std::printf("  ratio %.3f (goal at most %.1f)\n", a / b, goal_ratio);
    return 0;
}
