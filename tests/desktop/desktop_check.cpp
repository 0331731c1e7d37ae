// The desktop test's own tool: it makes the test picture that picshow shows, and
// reads a screenshot of the X screen (an XWD file, as xwd writes it) to check what
// the monitor window shows there, or to save that part of the screen as a PNG.
//
//   desktop_check picture OUT.bmp
//   desktop_check window SCREEN.xwd X Y WIDTH HEIGHT
//   desktop_check crop SCREEN.xwd X Y WIDTH HEIGHT OUT.png
//   desktop_check x-server-loss XVFB_PID PROGRAM ARG...
//
// The last runs PROGRAM on a pseudo-terminal, kills the X server at its key wait and
// checks that the program ends with one line and status 1, the terminal's modes as
// they were before the run.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/programs.h"
#include "tests/support/terminal.h"

namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 200;
constexpr int bar_width = 40;
constexpr int bar_lines = 100;

// The test picture's colour number at screen pixel (x, y): sixteen bars of 40
// columns over the top 100 lines, colour k in bar k (bar 8 shows colour 0: the
// thresholds never give intensity without a colour plane), and below them lines
// alternating light blue and light red, so that the height of every screen line in
// the window can be measured.
int picture_colour(int x, int y) {
    if (y < bar_lines) {
        const int bar = x / bar_width;
        return bar == 8 ? 0 : bar;
    }
    return (y & 1) ? 12 : 9;
}

int write_picture(const char* path) {
    write_file(path, make_packed_bmp(4, screen_width, screen_height, colour_number_table(),
                                     picture_colour));
    return 0;
}

uint32_t big_endian32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

int lowest_bit(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// A true-colour XWD screenshot: its header (25 big-endian words), the window name,
// the colour map, then the pixels in the server's byte order.
struct Xwd {
    bool ok = false;
    Bytes file;
    uint32_t width = 0, height = 0, bytes_per_pixel = 0, bytes_per_line = 0;
    bool lsb_first = true;
    uint32_t masks[3] = {};
    size_t data = 0;
};

Xwd read_xwd(const char* path) {
    Xwd x;
    x.file = read_file(path);
    if (x.file.size() < 100) {
        return x;
    }
    auto word = [&](int i) { return big_endian32(x.file, size_t(i) * 4); };
    const uint32_t bits_per_pixel = word(11);
    x.width = word(4);
    x.height = word(5);
    x.lsb_first = word(7) == 0;
    x.bytes_per_pixel = bits_per_pixel / 8;
    x.bytes_per_line = word(12);
    x.masks[0] = word(14);
    x.masks[1] = word(15);
    x.masks[2] = word(16);
    x.data = size_t(word(0)) + size_t(word(19)) * 12;
    x.ok = word(2) == 2 && (bits_per_pixel == 24 || bits_per_pixel == 32) &&
           x.data + size_t(x.bytes_per_line) * x.height <= x.file.size();
    return x;
}

uint32_t xwd_rgb(const Xwd& x, uint32_t px, uint32_t py) {
    const size_t at = x.data + size_t(py) * x.bytes_per_line + size_t(px) * x.bytes_per_pixel;
    uint32_t value = 0;
    for (uint32_t i = 0; i < x.bytes_per_pixel; ++i) {
        const uint32_t byte = x.file[at + i];
        value |= x.lsb_first ? byte << (8 * i) : byte << (8 * (x.bytes_per_pixel - 1 - i));
    }
    uint32_t rgb = 0;
    for (uint32_t mask : x.masks) {
        rgb = rgb << 8 | ((value & mask) >> lowest_bit(mask));
    }
    return rgb;
}

struct Area {
    uint32_t x, y, width, height;
};

bool read_area(char** argv, const Xwd& xwd, Area* area) {
    *area = {uint32_t(std::atoi(argv[0])), uint32_t(std::atoi(argv[1])),
             uint32_t(std::atoi(argv[2])), uint32_t(std::atoi(argv[3]))};
    return area->width > 0 && area->height > 0 && area->x + area->width <= xwd.width &&
           area->y + area->height <= xwd.height;
}

// Where the window shows the picture: the largest 4:3 rectangle that fits, centred.
struct Picture {
    uint32_t left, top, width, height;
};

Picture picture_in(const Area& area) {
    uint32_t width = area.width;
    uint32_t height = area.width * 3 / 4;
    if (height > area.height) {
        height = area.height;
        width = area.height * 4 / 3;
    }
    return {(area.width - width) / 2, (area.height - height) / 2, width, height};
}

long count_wrong(long wrong, const char* what, uint32_t x, uint32_t y, uint32_t got,
                 uint32_t want) {
    if (wrong < 5) {
        std::printf("%s (%u, %u) is %06X, not %06X\n", what, x, y, got, want);
    }
    return wrong + 1;
}

// Outside the picture the window is black.
long check_bars(const Xwd& xwd, const Area& area, const Picture& p) {
    long wrong = 0;
    for (uint32_t wy = 0; wy < area.height; ++wy) {
        for (uint32_t wx = 0; wx < area.width; ++wx) {
            const bool inside =
                wx >= p.left && wx < p.left + p.width && wy >= p.top && wy < p.top + p.height;
            const uint32_t got = xwd_rgb(xwd, area.x + wx, area.y + wy);
            if (!inside && got != 0) {
                wrong = count_wrong(wrong, "bar pixel", wx, wy, got, 0);
            }
        }
    }
    return wrong;
}

// Scaled back to 640 × 200: the window pixel at the centre of each screen pixel's
// share of the picture shows that pixel's exact colour.
long check_scaled_back(const Xwd& xwd, const Area& area, const Picture& p) {
    long wrong = 0;
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            const uint32_t wx = p.left + uint32_t((x + 0.5) * p.width / screen_width);
            const uint32_t wy = p.top + uint32_t((y + 0.5) * p.height / screen_height);
            const uint32_t got = xwd_rgb(xwd, area.x + wx, area.y + wy);
            const uint32_t want = rgbi[picture_colour(x, y)];
            if (got != want) {
                wrong = count_wrong(wrong, "screen pixel", uint32_t(x), uint32_t(y), got, want);
            }
        }
    }
    return wrong;
}

// Every screen line is as high as the others: down one column of the alternating
// light blue and light red lines, the share of a line's colour in each window row
// it touches adds up to the picture's height / 200 rows, whatever the rounding.
long check_line_heights(const Xwd& xwd, const Area& area, const Picture& p) {
    const double height = double(p.height) / screen_height;
    const uint32_t wx = p.left + p.width / 2;
    long wrong = 0;
    for (int y = bar_lines + 1; y < screen_height; ++y) {
        const int shift = picture_colour(0, y) == 12 ? 16 : 0;  // red or blue channel
        const auto first = uint32_t(y * height);
        const auto end = std::min(p.height, uint32_t(std::ceil((y + 1) * height)));
        double covered = 0;
        for (uint32_t r = first; r < end; ++r) {
            const uint32_t rgb = xwd_rgb(xwd, area.x + wx, area.y + p.top + r);
            covered += (double((rgb >> shift) & 0xFF) - 0x55) / (0xFF - 0x55);
        }
        if (std::fabs(covered - height) > 0.05 && ++wrong <= 5) {
            std::printf("line %d is %.2f window rows high, not %.2f\n", y, covered, height);
        }
    }
    return wrong;
}

int check_window(const Xwd& xwd, const Area& area) {
    const Picture p = picture_in(area);
    const long wrong = check_bars(xwd, area, p) + check_scaled_back(xwd, area, p) +
                       check_line_heights(xwd, area, p);
    if (wrong != 0) {
        std::printf("%ld faults in the %u x %u window's picture\n", wrong, area.width, area.height);
        return 1;
    }
    std::printf("the %u x %u window shows the picture at %u x %u, lines %.2f rows high\n",
                area.width, area.height, p.width, p.height, double(p.height) / screen_height);
    return 0;
}

// Writes the area as an 8-bit RGB PNG. libpng reports errors by longjmp, so this
// function keeps its row buffer outside the setjmp scope's objects.
int write_png(const char* path, const Xwd& xwd, const Area& area, std::vector<png_byte>& row) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::fprintf(stderr, "%s: cannot write the PNG\n", path);
        return 1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, area.width, area.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    row.resize(size_t(area.width) * 3);
    for (uint32_t y = 0; y < area.height; ++y) {
        for (uint32_t x = 0; x < area.width; ++x) {
            const uint32_t rgb = xwd_rgb(xwd, area.x + x, area.y + y);
            row[x * 3] = png_byte(rgb >> 16);
            row[x * 3 + 1] = png_byte(rgb >> 8);
            row[x * 3 + 2] = png_byte(rgb);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 ? 0 : 1;
}

constexpr int bound_ms = 10000;
const char* const x_server_loss_message = "Lost the connection to the X server\n";

// Waits, reading the terminal's output meanwhile, until `done` holds; false after
// the bound.
template <typename Done>
bool wait_for(int master, Done done) {
    for (int waited = 0; waited < bound_ms; waited += 10) {
        if (done()) {
            return true;
        }
        char buffer[256];
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) == 1 && read(master, buffer, sizeof buffer) <= 0) {
            usleep(10000);
        }
    }
    return done();
}

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(got));
    }
    return text;
}

int check_x_server_loss(pid_t x_server, char** program) {
    int errors[2];
    if (pipe(errors) != 0) {
        std::perror("pipe");
        return 1;
    }
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        execv(program[0], program);
        _exit(127);
    }
    close(errors[1]);
    const int slave = child > 0 ? open(ptsname(master), O_RDWR | O_NOCTTY) : -1;
    termios before{}, now{};
    if (slave < 0 || tcgetattr(slave, &before) != 0) {
        std::fprintf(stderr, "x-server-loss: no pseudo-terminal\n");
        return 1;
    }
    const bool waiting =
        wait_for(master, [&] { return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON); });
    kill(x_server, SIGTERM);
    int status = -1;
    const bool ended = wait_for(master, [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string err = read_all(errors[0]);
    tcgetattr(slave, &now);
    int faults = 0;
    auto fault = [&faults](bool bad, const char* what) {
        if (bad) {
            std::printf("x-server-loss: %s\n", what);
            ++faults;
        }
    };
    fault(!waiting, "the program never reached its key wait");
    fault(!ended, "the program did not end when the X server went away");
    fault(!WIFEXITED(status) || WEXITSTATUS(status) != 1, "the exit status is not 1");
    fault(err != x_server_loss_message, ("standard error held \"" + err + "\"").c_str());
    fault(!same_modes(before, now), "the terminal's modes are not those of before the run");
    if (faults == 0) {
        std::printf("the X server went away at the key wait: \"%s\" status 1, terminal restored\n",
                    std::string(err, 0, err.size() - 1).c_str());
    }
    return faults == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: desktop_check picture OUT.bmp\n"
                 "       desktop_check window SCREEN.xwd X Y WIDTH HEIGHT\n"
                 "       desktop_check crop SCREEN.xwd X Y WIDTH HEIGHT OUT.png\n"
                 "       desktop_check x-server-loss XVFB_PID PROGRAM ARG...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "picture" && argc == 3) {
        return write_picture(argv[2]);
    }
    if (command == "x-server-loss" && argc >= 4) {
        return check_x_server_loss(pid_t(std::atoi(argv[2])), argv + 3);
    }
    if ((command != "window" || argc != 7) && (command != "crop" || argc != 8)) {
        return usage();
    }
    const Xwd xwd = read_xwd(argv[2]);
    Area area;
    if (!xwd.ok || !read_area(argv + 3, xwd, &area)) {
        std::fprintf(stderr, "%s: not a true-colour XWD screenshot holding that area\n", argv[2]);
        return 1;
    }
    if (command == "window") {
        return check_window(xwd, area);
    }
    std::vector<png_byte> row;
    return write_png(argv[7], xwd, area, row);
}
