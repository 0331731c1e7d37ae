// picshow drawing the emulated monitor in a pseudo-terminal of a given size, read
// from the terminal's other side: the picture goes on the alternate screen at the
// largest 4:3 shape the terminal's pixels allow, every screen pixel a block in its
// RGBI colour; after the key the terminal is back on its normal screen, in the modes
// it had before, with "Done." there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "tests/support/terminal.h"

namespace {

constexpr int bound_ms = 10000;
const std::string enter_alternate = "\x1b[?1049h";
const std::string leave_alternate = "\x1b[?1049l";

// The screen the test bitmap gives: colour (x + y) mod 16 at every pixel, so that
// each screen pixel differs from its neighbours, except that colour 8 (intensity
// alone) shows as 0, since the thresholds never give intensity without a plane.
int screen_colour(int x, int y) {
    const int colour = (x + y) % 16;
    return colour == 8 ? 0 : colour;
}

std::string write_test_bitmap(const std::string& dir) {
    const std::string path = dir + "/screen.bmp";
    write_file(path, make_packed_bmp(4, 640, 200, colour_number_table(),
                                     [](int32_t x, int32_t y) { return (x + y) % 16; }));
    return path;
}

struct TerminalSize {
    unsigned short columns, rows, width, height;  // cells and pixels
};

struct TerminalRun {
    int status = -1;
    std::string out;  // everything written on the terminal
    bool modes_kept = false;
};

// Reads the terminal until `done` holds of what it showed, or the bound.
template <typename Done>
void read_until(int master, std::string* out, Done done, int bound = bound_ms) {
    for (int waited = 0; waited < bound && !done(); waited += 10) {
        pollfd p{master, POLLIN, 0};
        char buffer[65536];
        if (poll(&p, 1, 10) == 1) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            out->append(buffer, size_t(got));
        }
    }
}

// How a run goes: what happens at the key wait once the picture is drawn.
struct Scenario {
    const TerminalSize* resize = nullptr;  // the terminal resized: the picture drawn again
    int signal = 0;                        // sent to the program; SIGTSTP: drawn again
    bool background = false;               // the program is a background job instead: no key wait
    const char* term = "xterm-256color";   // TERM; "dumb": no picture at the key wait
};

// A background job of the terminal: a process group of its own that the terminal
// does not have, under a parent that waits for it as a shell would.
[[noreturn]] void exec_in_background(char** argv, char** env) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        execve(argv[0], argv, env);
        _exit(127);
    }
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs picshow on a pseudo-terminal of `size`, without a desktop, with PC1512_DISPLAY
// set to `display` (empty: unset) and PC1512_TERMINAL to `graphics`; once the picture
// is drawn and the key wait has set its modes, goes on as `scenario` says, then presses
// a key unless a signal ended the program.
TerminalRun run_in_terminal(const std::string& bitmap, const char* display, const char* graphics,
                            TerminalSize size, Scenario scenario = {}) {
    std::vector<std::string> env_text = {std::string("PC1512_TERMINAL=") + graphics,
                                         std::string("TERM=") + scenario.term,
                                         "COLORTERM=truecolor"};
    if (display[0] != '\0') {
        env_text.push_back(std::string("PC1512_DISPLAY=") + display);
    }
    // No desktop: unset, the display is the terminal.
    const std::vector<std::string> rest =
        environment_without({"PC1512_", "TERM=", "COLORTERM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    env_text.insert(env_text.end(), rest.begin(), rest.end());
    std::vector<char*> env = exec_list(env_text);
    const std::string program = picshow_path();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(bitmap.c_str()), nullptr};
    winsize ws{size.rows, size.columns, size.width, size.height};
    int master = -1;
    TerminalRun run;
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    if (child == 0 && scenario.background) {
        exec_in_background(argv, env.data());
    }
    if (child == 0) {
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios before{}, now{};
    tcgetattr(slave, &before);
    // At the key wait with `pictures` drawn on the alternate screen, each after a clear.
    auto drawn = [&](size_t pictures) {
        size_t found = 0;
        const size_t entered = run.out.find(enter_alternate);
        for (size_t at = run.out.find("\x1b[2J", entered);
             entered != std::string::npos && at != std::string::npos;
             at = run.out.find("\x1b[2J", at + 1)) {
            ++found;
        }
        return found >= pictures && tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
    };
    const size_t first_pictures = std::strcmp(scenario.term, "dumb") == 0 ? 0 : 1;
    if (!scenario.background) {
        read_until(master, &run.out, [&] { return drawn(first_pictures); });
    }
    if (scenario.resize != nullptr) {
        const TerminalSize& r = *scenario.resize;
        ws = {r.rows, r.columns, r.width, r.height};
        ioctl(master, TIOCSWINSZ, &ws);
        read_until(master, &run.out, [&] { return drawn(2); });
    }
    if (scenario.signal != 0) {
        kill(child, scenario.signal);
    }
    if (!scenario.background && (scenario.signal == 0 || scenario.signal == SIGTSTP)) {
        read_until(master, &run.out, [&] { return drawn(scenario.signal ? 2 : first_pictures); });
        (void)!write(master, "k", 1);
    }
    int status = 0;
    bool ended = false;
    read_until(master, &run.out, [&] { return ended = waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    read_until(
        master, &run.out, [] { return false; }, 100);  // what is left to read
    run.status = !ended ? -1 : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    tcgetattr(slave, &now);
    run.modes_kept = same_modes(before, now);
    close(slave);
    close(master);
    return run;
}

// The terminal shows the picture and gives itself back: the alternate screen first,
// the picture on it, then the normal screen again with "Done." and nothing after.
void expect_terminal_given_back(const TerminalRun& run) {
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.modes_kept);
    EXPECT_EQ(run.out.rfind(enter_alternate, 0), 0u)
        << "the picture is not on the alternate screen";
    const std::string ending = leave_alternate + "Done.\r\n";
    ASSERT_GE(run.out.size(), ending.size());
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);
}

// The last image between `begin` and the string terminator ESC \ (or `end`).
std::string last_sequence(const std::string& out, const std::string& begin,
                          const std::string& end) {
    const size_t at = out.rfind(begin);
    if (at == std::string::npos) {
        return "";
    }
    const size_t stop = out.find(end, at);
    return stop == std::string::npos ? "" : out.substr(at, stop + end.size() - at);
}

struct Image {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Image read_rgb_png(const std::string& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    image.ok = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
    image.width = png.width;
    image.height = png.height;
    return image;
}

// Counts the pixels of the `width` × `height` picture at the top left of `pixels`
// (`stride` bytes a row, `step` a pixel) whose colour is not that of the screen pixel
// they scale back to by nearest neighbour, each level as `level` carries it.
template <typename Level>
long wrong_pixels(const uint8_t* pixels, size_t stride, size_t step, uint32_t width,
                  uint32_t height, Level level) {
    long wrong = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t want = rgbi[screen_colour(int(x * 640 / width), int(y * 200 / height))];
            const uint8_t* p = pixels + y * stride + x * step;
            const bool same = p[0] == level(want >> 16) && p[1] == level((want >> 8) & 0xFF) &&
                              p[2] == level(want & 0xFF);
            if (!same && ++wrong <= 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << ","
                              << int(p[1]) << "," << int(p[2]);
            }
        }
    }
    return wrong;
}

// A sixel colour is a whole percentage of each level; read back, it is the level
// nearest that percentage.
uint32_t sixel_level(uint32_t level) {
    const uint32_t percent = (level * 100 + 127) / 255;
    return (percent * 255 + 50) / 100;
}

uint32_t exact_level(uint32_t level) {
    return level;
}

// Base64 text, which may be several encodings one after the other: padding ends one.
std::string base64_decode(const std::string& text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char* at = c == '\0' ? nullptr : std::strchr(digits, c);
        if (at == nullptr) {
            bits = 0;
            count = 0;  // the rest of a padded group carries no byte
            continue;
        }
        bits = bits << 6 | uint32_t(at - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The kitty image's control keys and its pixels, from all its chunks.
struct KittyImage {
    std::string keys;
    std::string pixels;
};

KittyImage last_kitty_image(const std::string& out) {
    KittyImage image;
    const size_t first = out.rfind("\x1b_Ga=T");
    for (size_t at = first; at != std::string::npos; at = out.find("\x1b_G", at + 1)) {
        const size_t semicolon = out.find(';', at);
        const size_t stop = out.find("\x1b\\", at);
        if (stop == std::string::npos) {
            break;
        }
        if (at == first) {
            image.keys = out.substr(at + 3, semicolon - at - 3);
        }
        if (semicolon < stop) {  // each chunk is its own base64 text
            image.pixels += base64_decode(out.substr(semicolon + 1, stop - semicolon - 1));
        }
        if (out.compare(at, 6, "\x1b_Gm=0") == 0) {
            break;
        }
    }
    return image;
}

int key_value(const std::string& keys, const std::string& key) {
    const size_t at = ("," + keys).find("," + key + "=");
    return at == std::string::npos ? -1 : std::atoi(keys.c_str() + at + key.size() + 1);
}

class TerminalDisplay : public TempDirTest {};

}  // namespace

TEST_F(TerminalDisplay, SixelsShowTheScreenAtTheLargest4By3PictureInItsColours) {
    if (std::system("command -v sixel2png >/dev/null") != 0) {
        GTEST_SKIP() << "sixel2png (Debian's libsixel-bin) is not installed";
    }
    struct Case {
        const char* display;  // PC1512_DISPLAY; empty: unset
        TerminalSize size;
        const TerminalSize* resize;
        uint32_t width, height;  // the picture expected in the terminal's final size
    };
    const TerminalSize narrow{80, 40, 640, 800};  // 8 × 20 pixel cells
    const Case cases[] = {
        {"terminal", {100, 40, 1000, 800}, nullptr, 1000, 750},  // as wide as the terminal
        {"terminal", {200, 30, 2000, 600}, nullptr, 772, 579},   // as high as all rows but one
        {"terminal", {100, 40, 1000, 800}, &narrow, 640, 480},   // drawn again after a resize
        {"", {100, 40, 1000, 800}, nullptr, 1000, 750},          // the default without a desktop
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PC1512_DISPLAY=") + c.display + ", terminal " +
                     std::to_string(c.size.width) + " x " + std::to_string(c.size.height) +
                     (c.resize ? ", resized" : ""));
        const TerminalRun run = run_in_terminal(bitmap, c.display, "sixel", c.size, {c.resize});
        expect_terminal_given_back(run);
        const std::string sixels = last_sequence(run.out, "\x1bP", "\x1b\\");
        write_file(dir + "/picture.six", Bytes(sixels.begin(), sixels.end()));
        const std::string decode =
            "sixel2png -i " + dir + "/picture.six -o " + dir + "/picture.png";
        ASSERT_EQ(std::system(decode.c_str()), 0);
        const Image image = read_rgb_png(dir + "/picture.png");
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.width * 3, image.height * 4);
        EXPECT_EQ(wrong_pixels(image.rgb.data(), size_t(image.width) * 3, 3, image.width,
                               image.height, sixel_level),
                  0);
    }
}

TEST_F(TerminalDisplay, KittyImageHoldsTheScreenInItsExactColours) {
    const std::string bitmap = write_test_bitmap(dir);
    const TerminalRun run = run_in_terminal(bitmap, "terminal", "kitty", {100, 40, 1000, 800});
    expect_terminal_given_back(run);
    const KittyImage image = last_kitty_image(run.out);
    // Whole cells of 10 × 20 pixels around the 1000 × 750 picture, RGBA.
    EXPECT_EQ(key_value(image.keys, "f"), 32);
    const int width = key_value(image.keys, "s");
    const int height = key_value(image.keys, "v");
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 760);
    ASSERT_EQ(image.pixels.size(), size_t(width) * size_t(height) * 4);
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    EXPECT_EQ(wrong_pixels(pixels, size_t(width) * 4, 4, 1000, 750, exact_level), 0);
}

TEST_F(TerminalDisplay, ITermImageCoversThePicturesCells) {
    const std::string bitmap = write_test_bitmap(dir);
    const TerminalRun run = run_in_terminal(bitmap, "terminal", "iterm", {100, 40, 1000, 800});
    expect_terminal_given_back(run);
    // 100 × 38 cells of 10 × 20 pixels hold the 1000 × 750 picture; the file is a TIFF.
    const std::string begin = "\x1b]1337;File=inline=1;width=100;height=38;preserveAspectRatio=0:";
    const std::string image = last_sequence(run.out, begin, "\a");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(base64_decode(image.substr(begin.size(), 8)).substr(0, 4), std::string("II*\0", 4));
}

TEST_F(TerminalDisplay, SymbolsAreDrawnInTheScreensColours) {
    // Bars of every colour, 40 columns wide: whole cells of one colour.
    const std::string bitmap = dir + "/bars.bmp";
    write_file(bitmap, make_packed_bmp(4, 640, 200, colour_number_table(),
                                       [](int32_t x, int32_t) { return x / 40; }));
    const TerminalRun run = run_in_terminal(bitmap, "terminal", "symbols", {100, 40, 1000, 800});
    expect_terminal_given_back(run);
    for (int colour = 1; colour < 16; ++colour) {
        if (colour == 8) {
            continue;
        }
        const uint32_t rgb = rgbi[colour];
        const std::string sgr = "2;" + std::to_string(rgb >> 16) + ";" +
                                std::to_string((rgb >> 8) & 0xFF) + ";" +
                                std::to_string(rgb & 0xFF) + "m";
        EXPECT_NE(run.out.find(sgr), std::string::npos) << "no cell in colour " << colour;
    }
}

TEST_F(TerminalDisplay, NothingIsDrawnWithoutATerminal) {
    const std::string bitmap = write_test_bitmap(dir);
    const RunResult r = run_program(picshow_path(), {bitmap},
                                    {{"PC1512_DISPLAY", "terminal"}, {"PC1512_TERMINAL", "sixel"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(TerminalDisplay, AnUnknownTerminalGraphicsIsRefused) {
    const RunResult r = run_program(picshow_path(), {"any.bmp"},
                                    {{"PC1512_DISPLAY", "terminal"}, {"PC1512_TERMINAL", "vt52"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "PC1512_TERMINAL: unknown terminal graphics \"vt52\" (use sixel, kitty, iterm or "
              "symbols)\n");
}

TEST_F(TerminalDisplay, SignalsGiveTheNormalScreenBack) {
    struct Case {
        int signal;
        int status;
    };
    // A pseudo-terminal's own session has no shell to stop it for: the stop is
    // discarded, so Ctrl-Z gives the screen back and takes it again at once.
    const Case cases[] = {{SIGINT, 128 + SIGINT}, {SIGTERM, 128 + SIGTERM}, {SIGTSTP, 0}};
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, {nullptr, c.signal});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.modes_kept);
        const size_t left = run.out.find(leave_alternate);
        ASSERT_NE(left, std::string::npos);
        if (c.signal != SIGTSTP) {
            EXPECT_EQ(run.out.substr(left), leave_alternate);
            continue;
        }
        const size_t again = run.out.find(enter_alternate, left);
        ASSERT_NE(again, std::string::npos);
        EXPECT_NE(run.out.find("\x1bP", again), std::string::npos) << "not drawn again";
        expect_terminal_given_back(run);
    }
}

TEST_F(TerminalDisplay, ABackgroundJobDrawsNothing) {
    const std::string bitmap = write_test_bitmap(dir);
    Scenario background;
    background.background = true;
    const TerminalRun run =
        run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, background);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.modes_kept);
    EXPECT_EQ(run.out, "Done.\r\n");
}

TEST_F(TerminalDisplay, ADumbTerminalIsDrawnInOnlyWhenAsked) {
    struct Case {
        const char* graphics;  // PC1512_TERMINAL; empty: unset
        bool drawn;
    };
    const Case cases[] = {{"", false}, {"sixel", true}};
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PC1512_TERMINAL=") + c.graphics);
        Scenario dumb;
        dumb.term = "dumb";
        const TerminalRun run = run_in_terminal(bitmap, "", c.graphics, {100, 40, 1000, 800}, dumb);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.modes_kept);
        if (c.drawn) {
            expect_terminal_given_back(run);
        } else {
            EXPECT_TRUE(run.out == "Done.\r\n") << run.out.size() << " bytes on the terminal";
        }
    }
}
