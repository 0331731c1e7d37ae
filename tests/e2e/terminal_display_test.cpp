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
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cctype>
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
const std::string leave_screen = "\x1b[?25h" + leave_alternate;  // the cursor shown again
const std::string sixel_limit_query = "\x1b[?2;1;0S";
const std::string attributes_query = "\x1b[c";
// A picture of the screen is never larger than this, whatever the terminal.
constexpr uint32_t most_picture_width = 2560, most_picture_height = 1920;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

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
    bool ended_unread = false;  // output stopped or never read: the program ended all the same
};

// What the terminal answers to the queries (nothing, as most terminals without
// sixels, unless set), and how the answers come.
struct Answers {
    std::string limit;           // to the query of the largest sixel image
    std::string attributes;      // to the primary device attributes
    int late_ms = 0;             // written this long after the queries came, as over ssh
    bool in_pieces = false;      // a few bytes at a time, as a slow link delivers them
    bool resized_first = false;  // the terminal resized (two pixels taller) before them
};

const std::string xterm_attributes = "\x1b[?63;1;2;4;6;9;15;22c";

// xterm -ti vt340's: sixels, and its largest sixel image, `limit` pixels square.
Answers xterm_answers(int limit) {
    const std::string size = std::to_string(limit);
    return {"\x1b[?2;0;" + size + ";" + size + "S", xterm_attributes};
}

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
    int signal = 0;                        // sent to the program; SIGTSTP, SIGWINCH: drawn again
    bool background = false;               // the program is a background job instead: no key wait
    bool not_controlling = false;          // the terminal is not the program's controlling one
    bool refused = false;                  // the program ends at once, drawing nothing
    const char* term = "xterm-256color";   // TERM; "dumb": no picture at the key wait
    const char* colorterm = "truecolor";   // COLORTERM; empty: unset
    const char* more_env = nullptr;        // one more NAME=VALUE
    Answers answers = {};
    // While the first picture goes out the terminal is not read (its output fills up
    // and the program waits on it); meanwhile it is resized to `resize`, or this is
    // typed, and then read again.
    bool held_in_draw = false;
    // Held in the draw, resized to `resize` and then to this: the second resize comes
    // while the program waits to write again, so that its write is interrupted with
    // nothing written.
    const TerminalSize* resize_again = nullptr;
    const char* typed_in_draw = nullptr;
    // The terminal's output stopped before `signal` comes: by Ctrl-S at the key wait,
    // or by nobody reading it from the first picture on.
    bool output_stopped = false;
    bool never_read = false;
    // `signal` comes while the program waits for the answers to its queries, which
    // never come.
    bool signal_in_query = false;
    rlim_t address_space = RLIM_INFINITY;  // the program's memory limit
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
                                         std::string("TERM=") + scenario.term};
    if (scenario.colorterm[0] != '\0') {
        env_text.push_back(std::string("COLORTERM=") + scenario.colorterm);
    }
    if (scenario.more_env != nullptr) {
        env_text.push_back(scenario.more_env);
    }
    if (display[0] != '\0') {
        env_text.push_back(std::string("PC1512_DISPLAY=") + display);
    }
    // A fault signal the test sends is the program's own to handle, not the
    // sanitizer's (whose report would end the program with status 1).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                       ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"
                       ":handle_sigill=0:handle_sigtrap=0");
    // No desktop: unset, the display is the terminal.
    const std::vector<std::string> rest =
        environment_without({"PC1512_", "TERM=", "TERM_PROGRAM=", "COLORTERM=", "DISPLAY=",
                             "WAYLAND_DISPLAY=", "ASAN_OPTIONS=", "KITTY_WINDOW_ID="});
    env_text.insert(env_text.end(), rest.begin(), rest.end());
    std::vector<char*> env = exec_list(env_text);
    const std::string program = picshow_path();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(bitmap.c_str()), nullptr};
    winsize ws{size.rows, size.columns, size.width, size.height};
    int master = -1;
    int slave = -1;
    TerminalRun run;
    // The modes the program starts with are read before it runs: it turns echo off
    // at once, so a read after the fork could take its own modes for the terminal's.
    termios before{}, now{};
    openpty(&master, &slave, nullptr, nullptr, &ws);
    tcgetattr(slave, &before);
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        if (scenario.not_controlling) {
            // A session of its own without a controlling terminal, the terminal its
            // standard streams all the same.
            setsid();
            for (int fd = 0; fd < 3; ++fd) {
                dup2(slave, fd);
            }
            close(slave);
        } else {
            login_tty(slave);
        }
        // As a shell starts a program: every signal at its default action, no core.
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL);
        }
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const rlimit memory{scenario.address_space, scenario.address_space};
        setrlimit(RLIMIT_AS, &memory);
    }
    if (child == 0 && scenario.background) {
        exec_in_background(argv, env.data());
    }
    if (child == 0) {
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    // Each query answered once, as the terminal of the scenario answers it.
    size_t answered = 0;
    auto answer = [&] {
        std::string reply;
        for (size_t at = run.out.find("\x1b[", answered); at != std::string::npos;
             at = run.out.find("\x1b[", answered)) {
            if (run.out.compare(at, sixel_limit_query.size(), sixel_limit_query) == 0) {
                reply += scenario.answers.limit;
            } else if (run.out.compare(at, attributes_query.size(), attributes_query) == 0) {
                reply += scenario.answers.attributes;
            }
            answered = at + 1;
        }
        if (reply.empty()) {
            return;
        }
        if (scenario.answers.resized_first) {
            winsize taller = ws;
            taller.ws_ypixel = static_cast<unsigned short>(taller.ws_ypixel + 2);
            ioctl(master, TIOCSWINSZ, &taller);
        }
        usleep(useconds_t(scenario.answers.late_ms) * 1000);
        const size_t piece = scenario.answers.in_pieces ? 3 : reply.size();
        for (size_t at = 0; at < reply.size(); at += piece) {
            (void)!write(master, reply.data() + at, std::min(piece, reply.size() - at));
            if (scenario.answers.in_pieces) {
                usleep(2000);  // each piece read on its own
            }
        }
    };
    // At the key wait with `pictures` drawn on the alternate screen, each after a
    // clear and all of the last one out.
    auto drawn = [&](size_t pictures) {
        answer();
        size_t found = 0;
        const size_t entered = run.out.find(enter_alternate);
        for (size_t at = run.out.find("\x1b[2J", entered);
             entered != std::string::npos && at != std::string::npos;
             at = run.out.find("\x1b[2J", at + 1)) {
            ++found;
        }
        // A picture's last bytes: a string terminator, BEL, or the colours reset.
        auto ends_with = [&](const std::string& end) {
            return run.out.size() >= end.size() &&
                   run.out.compare(run.out.size() - end.size(), end.size(), end) == 0;
        };
        const bool whole =
            pictures == 0 || ends_with("\x1b\\") || ends_with("\a") || ends_with("\x1b[0m");
        return found >= pictures && whole && tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
    };
    const bool dumb = std::strcmp(scenario.term, "dumb") == 0 || scenario.term[0] == '\0';
    const size_t first_pictures = dumb && graphics[0] == '\0' ? 0 : 1;
    auto picture_begun = [&] {
        answer();
        return run.out.find("\x1b[2J", run.out.find(enter_alternate)) != std::string::npos;
    };
    if (scenario.signal_in_query) {
        read_until(master, &run.out,
                   [&] { return run.out.find(attributes_query) != std::string::npos; });
        usleep(50000);  // the program now waits for the answers
    }
    if (scenario.held_in_draw || scenario.never_read) {
        read_until(master, &run.out, picture_begun);
        usleep(200000);  // the program fills the terminal's output and waits on it
    }
    if (scenario.held_in_draw && scenario.resize != nullptr) {
        ws = {scenario.resize->rows, scenario.resize->columns, scenario.resize->width,
              scenario.resize->height};
        ioctl(master, TIOCSWINSZ, &ws);
    }
    if (scenario.held_in_draw && scenario.resize_again != nullptr) {
        usleep(100000);
        const TerminalSize& again = *scenario.resize_again;
        ws = {again.rows, again.columns, again.width, again.height};
        ioctl(master, TIOCSWINSZ, &ws);
    }
    if (scenario.typed_in_draw != nullptr) {
        (void)!write(master, scenario.typed_in_draw, std::strlen(scenario.typed_in_draw));
    }
    if (!scenario.background && !scenario.refused && !scenario.never_read &&
        !scenario.signal_in_query && scenario.typed_in_draw == nullptr) {
        read_until(master, &run.out, [&] { return drawn(first_pictures); });
    }
    if (scenario.resize != nullptr) {
        if (!scenario.held_in_draw) {
            const TerminalSize& r = *scenario.resize;
            ws = {r.rows, r.columns, r.width, r.height};
            ioctl(master, TIOCSWINSZ, &ws);
        }
        read_until(master, &run.out, [&] { return drawn(2); });
    }
    if (scenario.output_stopped) {
        (void)!write(master, "\x13", 1);  // Ctrl-S
        usleep(50000);
    }
    if (scenario.signal != 0) {
        kill(child, scenario.signal);
    }
    const bool drawn_again = scenario.signal == SIGTSTP || scenario.signal == SIGWINCH;
    if (scenario.typed_in_draw == nullptr && !scenario.background && !scenario.refused &&
        (scenario.signal == 0 || drawn_again)) {
        read_until(master, &run.out, [&] { return drawn(scenario.signal ? 2 : first_pictures); });
        (void)!write(master, "k", 1);
    }
    int status = 0;
    bool ended = false;
    auto child_ended = [&] { return ended = ended || waitpid(child, &status, WNOHANG) == child; };
    if (scenario.output_stopped || scenario.never_read) {
        for (int waited = 0; waited < bound_ms && !child_ended(); waited += 10) {
            usleep(10000);  // the terminal still not read
        }
        run.ended_unread = ended;
        (void)!write(master, "\x11", 1);  // Ctrl-Q: what is left may come now
    }
    read_until(master, &run.out, child_ended);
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

Image read_png_bytes(const std::string& bytes) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    image.ok = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
    image.width = png.width;
    image.height = png.height;
    return image;
}

Image read_rgb_png(const std::string& path) {
    const Bytes bytes = read_file(path);
    return read_png_bytes(std::string(bytes.begin(), bytes.end()));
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
        // No pixel size reported: cells of 8 × 16, the picture within 100 × 39 of them.
        {"terminal", {100, 40, 0, 0}, nullptr, 800, 600},
        {"terminal", {100, 40, 1000, 0}, nullptr, 800, 600},  // nor one of a width alone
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

// The image of an iTerm2 inline file or of kitty's chunks, and its keys.
std::string iterm_image(const std::string& out, std::string* keys) {
    const std::string begin = "\x1b]1337;File=";
    const std::string sequence = last_sequence(out, begin, "\a");
    const size_t colon = sequence.find(':');
    if (colon == std::string::npos) {
        return "";
    }
    *keys = sequence.substr(begin.size(), colon - begin.size());
    return base64_decode(sequence.substr(colon + 1));
}

TEST_F(TerminalDisplay, ImagesAreIndexedPngsOfTheScreenInItsExactColours) {
    struct Case {
        const char* graphics;
        const char* keys;  // the image's keys, as the terminal reads them
    };
    const Case cases[] = {
        {"kitty", "a=T,f=100,q=2,m=1"},  // a PNG, no answer wanted, more chunks to come
        {"iterm", "inline=1;size=*;width=1000px;height=750px;preserveAspectRatio=0"},
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graphics);
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", c.graphics, {100, 40, 1000, 800});
        expect_terminal_given_back(run);
        std::string keys;
        std::string png;
        if (std::strcmp(c.graphics, "kitty") == 0) {
            const KittyImage image = last_kitty_image(run.out);
            keys = image.keys;
            png = image.pixels;
        } else {
            png = iterm_image(run.out, &keys);
            const size_t size = keys.find("size=") + 5;
            keys.replace(size, keys.find(';', size) - size, "*");
            EXPECT_EQ(run.out.find("size=" + std::to_string(png.size()) + ";"),
                      run.out.rfind("size="));
        }
        EXPECT_EQ(keys, c.keys);
        ASSERT_GE(png.size(), 26u);
        EXPECT_EQ(png[24], 4) << "not 4 bits a pixel";
        EXPECT_EQ(png[25], 3) << "not indexed";
        const Image image = read_png_bytes(png);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, 1000u);
        EXPECT_EQ(image.height, 750u);
        EXPECT_EQ(wrong_pixels(image.rgb.data(), size_t(image.width) * 3, 3, image.width,
                               image.height, exact_level),
                  0);
    }
}

TEST_F(TerminalDisplay, AKittyDrawOfTheTestCardTakesAtMost64KiB) {
    const TerminalRun run =
        run_in_terminal(sample_path("testcard.bmp"), "terminal", "kitty", {160, 48, 1280, 960});
    expect_terminal_given_back(run);
    const size_t begin = run.out.find("\x1b[2J");
    const size_t end = run.out.rfind("m=0;");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(run.out.find("\x1b\\", end) - begin, size_t(64 * 1024));
}

// The xterm colour nearest each RGBI colour, of the 6 × 6 × 6 cube (levels 0, 95,
// 135, 175, 215, 255) and the 24 greys (8 to 238): what a 256-colour terminal gets.
constexpr int xterm_256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                               240, 63, 83, 87, 203, 207, 227, 231};
// The RGBI colour of each of the eight colours of a 16-colour terminal, in their
// order (black, red, green, yellow, blue, magenta, cyan, white); the bright ones
// (90-97, 100-107) are those with intensity.
constexpr int ansi_colours[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// How a terminal's symbols are coloured.
enum class Colours { direct, indexed_256, indexed_16 };

// Symbol art read back: each cell's quarters in the colours the terminal shows.
struct SymbolArt {
    int rows = 0, columns = 0;
    std::vector<uint32_t> quarters;  // 2 × 2 a cell, row by row, as 0xRRGGBB
    std::string strange;             // whatever is neither a block symbol nor a colour
    int colours_set_again = 0;       // colours set to what they were already
    uint32_t at(int x, int y) const {
        return quarters[size_t(y) * size_t(2 * columns) + size_t(x)];
    }
};

// Reads the colours a select graphic rendition with `params` sets, of the kind
// `colours`, into the two pens; any other is strange.
void set_pens(const std::string& params, Colours colours, int64_t* foreground, int64_t* background,
              SymbolArt* art) {
    std::vector<int> n;
    for (size_t at = 0; at <= params.size();) {
        const size_t end = std::min(params.find(';', at), params.size());
        n.push_back(std::atoi(params.substr(at, end - at).c_str()));
        at = end + 1;
    }
    for (size_t k = 0; k < n.size(); ++k) {
        int64_t rgb = -1;
        bool fore = n[k] == 38 || (n[k] >= 30 && n[k] <= 37) || (n[k] >= 90 && n[k] <= 97);
        auto level = [&](size_t at) { return n[at] >= 0 && n[at] <= 255; };
        if ((n[k] == 38 || n[k] == 48) && k + 4 < n.size() && n[k + 1] == 2 &&
            colours == Colours::direct) {
            // Each level a byte: a terminal takes a larger one as no colour, or its low bits.
            rgb = level(k + 2) && level(k + 3) && level(k + 4)
                      ? n[k + 2] << 16 | n[k + 3] << 8 | n[k + 4]
                      : -1;
            k += 4;
        } else if ((n[k] == 38 || n[k] == 48) && k + 2 < n.size() && n[k + 1] == 5 &&
                   colours == Colours::indexed_256) {
            const int* found = std::find(xterm_256, xterm_256 + 16, n[k + 2]);
            rgb = found == xterm_256 + 16 ? -1 : rgbi[found - xterm_256];
            k += 2;
        } else if (colours == Colours::indexed_16 && n[k] % 10 < 8 &&
                   (n[k] / 10 == 3 || n[k] / 10 == 4 || n[k] / 10 == 9 || n[k] / 10 == 10)) {
            const bool bright = n[k] >= 90;
            rgb = rgbi[ansi_colours[n[k] % 10] + (bright ? 8 : 0)];
        }
        if (rgb < 0) {
            art->strange += "\\e[" + params + "m";
            return;
        }
        int64_t& pen = fore ? *foreground : *background;
        art->colours_set_again += pen == rgb;
        pen = rgb;
    }
}

SymbolArt read_symbols(const std::string& out, int rows, int columns, Colours colours) {
    static const char* symbols[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                      "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};
    SymbolArt art;
    art.rows = rows;
    art.columns = columns;
    art.quarters.assign(size_t(4 * rows * columns), 0xFFFFFFFF);
    const size_t last_clear = out.rfind("\x1b[2J");
    std::string text =
        out.substr(last_clear + 4, out.find(leave_screen, last_clear) - last_clear - 4);
    int row = 0, column = 0;
    int64_t foreground = -1, background = -1;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            size_t end = i + 2;
            while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            const std::string params = text.substr(i + 2, end - i - 2);
            const char final = end < text.size() ? text[end] : 0;
            if (final == 'H') {
                std::sscanf(params.c_str(), "%d;%d", &row, &column);
                --row;
                --column;
            } else if (final == 'm' && params == "0" && end + 1 == text.size()) {
                // the colours put back at the end
            } else if (final == 'm') {
                set_pens(params, colours, &foreground, &background, &art);
            } else {
                art.strange += text.substr(i, end + 1 - i);
            }
            i = end + 1;
            continue;
        }
        int mask = -1;
        for (int m = 0; m < 16; ++m) {
            if (text.compare(i, std::strlen(symbols[m]), symbols[m]) == 0) {
                mask = m;
            }
        }
        if (mask < 0) {
            art.strange += text[i++];
            continue;
        }
        i += std::strlen(symbols[mask]);
        for (int q = 0; q < 4 && row < rows && column < columns; ++q) {
            const int64_t pen = (mask >> q & 1) ? foreground : background;
            art.quarters[size_t(2 * row + q / 2) * size_t(2 * columns) +
                         size_t(2 * column + q % 2)] = uint32_t(pen);
        }
        ++column;
    }
    return art;
}

TEST_F(TerminalDisplay, SymbolsAreBlocksInTheScreensColoursSetOnlyWhereTheyChange) {
    // Bars of every colour, 40 columns wide, and below the middle a fine check of
    // light grey and black, finer than a quarter cell: it shows as their mix, dark grey.
    const std::string bitmap = dir + "/bars.bmp";
    write_file(bitmap,
               make_packed_bmp(4, 640, 200, colour_number_table(), [](int32_t x, int32_t y) {
                   return y < 100 ? x / 40 : (x + y) % 2 ? 7 : 0;
               }));
    // The colours libchafa finds each terminal has.
    struct Case {
        const char* term;
        const char* colorterm;
        Colours colours;
    };
    const Case cases[] = {{"xterm-256color", "truecolor", Colours::direct},
                          {"xterm", "", Colours::indexed_256},
                          {"linux", "", Colours::indexed_16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + c.term);
        Scenario terminal;
        terminal.term = c.term;
        terminal.colorterm = c.colorterm;
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "symbols", {100, 40, 1000, 800}, terminal);
        expect_terminal_given_back(run);
        // 100 × 38 cells, nearest 4:3 in cells of 10 × 20 pixels, from row 1 on.
        const SymbolArt art = read_symbols(run.out, 38, 100, c.colours);
        EXPECT_EQ(art.strange, "") << "not a block symbol or a colour of the terminal";
        EXPECT_EQ(art.colours_set_again, 0);
        long wrong = 0;
        for (int y = 0; y < 2 * 38; ++y) {
            const int top = y * 200 / 76, bottom = (y + 1) * 200 / 76 - 1;
            if (top < 100 && bottom >= 100) {
                continue;  // a quarter across the boundary of the bars and the check
            }
            for (int x = 0; x < 2 * 100; ++x) {
                const int left = x * 640 / 200, right = (x + 1) * 640 / 200 - 1;
                uint32_t want = rgbi[8];  // the check's mix
                if (top < 100) {
                    if (left / 40 != right / 40) {
                        continue;  // a quarter across two bars
                    }
                    want = rgbi[left / 40 == 8 ? 0 : left / 40];  // intensity alone is black
                }
                if (art.at(x, y) != want && ++wrong <= 3) {
                    ADD_FAILURE() << "quarter (" << x << ", " << y << ") is " << std::hex
                                  << art.at(x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TerminalDisplay, SymbolsTakeEveryShapeOfACellsQuarters) {
    // 80 × 25 cells, nearest 4:3 in cells of 10 × 24 pixels: each quarter is a block of
    // 4 × 4 screen pixels, and cell (column, row) shows the quarters of mask
    // (column + row) mod 16 in light red, the others in blue.
    const std::string bitmap = dir + "/quarters.bmp";
    auto shows_red = [](int32_t x, int32_t y) {
        const int mask = (x / 8 + y / 8) % 16;
        const int quarter = (y % 8 / 4) * 2 + x % 8 / 4;
        return (mask >> quarter & 1) != 0;
    };
    write_file(bitmap,
               make_packed_bmp(4, 640, 200, colour_number_table(),
                               [&](int32_t x, int32_t y) { return shows_red(x, y) ? 12 : 1; }));
    const TerminalRun run = run_in_terminal(bitmap, "terminal", "symbols", {80, 26, 800, 624});
    expect_terminal_given_back(run);
    const SymbolArt art = read_symbols(run.out, 25, 80, Colours::direct);
    EXPECT_EQ(art.strange, "");
    long wrong = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 160; ++x) {
            const uint32_t want = rgbi[shows_red(4 * x, 4 * y) ? 12 : 1];
            if (art.at(x, y) != want && ++wrong <= 3) {
                ADD_FAILURE() << "quarter (" << x << ", " << y << ") is " << std::hex
                              << art.at(x, y) << ", not " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TerminalDisplay, ThePictureIsCentredAboveTheLastRow) {
    struct Case {
        TerminalSize size;
        const char* cursor;          // where the picture begins
        const char* symbols_cursor;  // where symbol art begins
    };
    // Wider than the picture (772 × 579, in 78 × 29 cells of 10 × 20 pixels, the last
    // column partly; symbols 77 × 29 cells), in an even and an odd number of columns,
    // and taller (1000 × 750, 100 × 38 cells, in the 59 rows above the last).
    const Case cases[] = {{{200, 30, 2000, 600}, "\x1b[1;62H", "\x1b[1;62H"},
                          {{201, 30, 2010, 600}, "\x1b[1;62H", "\x1b[1;63H"},
                          {{100, 60, 1000, 1200}, "\x1b[11;1H", "\x1b[11;1H"}};
    const std::string bitmap = write_test_bitmap(dir);
    for (const char* graphics : {"sixel", "kitty", "iterm", "symbols"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(graphics) + " in " + std::to_string(c.size.columns) + " x " +
                         std::to_string(c.size.rows) + " cells");
            const TerminalRun run = run_in_terminal(bitmap, "terminal", graphics, c.size);
            expect_terminal_given_back(run);
            const size_t clear = run.out.rfind("\x1b[2J");
            ASSERT_NE(clear, std::string::npos);
            const size_t moved = run.out.find('H', clear + 4);
            ASSERT_NE(moved, std::string::npos);
            EXPECT_EQ(run.out.substr(clear + 4, moved + 1 - clear - 4),
                      std::strcmp(graphics, "symbols") == 0 ? c.symbols_cursor : c.cursor);
        }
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

// A background job of the terminal draws nothing; output to a terminal that is not
// the program's controlling one (a program started elsewhere, writing to this
// terminal) has no job in the way, and is drawn in.
TEST_F(TerminalDisplay, ABackgroundJobDrawsNothingAndATerminalNotControllingIsDrawnIn) {
    struct Case {
        const char* name;
        bool background, not_controlling;
    };
    const Case cases[] = {{"a background job", true, false},
                          {"not the controlling terminal", false, true}};
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.background = c.background;
        scenario.not_controlling = c.not_controlling;
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, scenario);
        if (c.background) {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.modes_kept);
            EXPECT_EQ(run.out, "Done.\r\n");
            continue;
        }
        expect_terminal_given_back(run);
        EXPECT_NE(run.out.find("\x1bP0;1;0q\"1;1;1000;750"), std::string::npos) << "no picture";
    }
}

TEST_F(TerminalDisplay, ADumbTerminalIsDrawnInOnlyWhenAsked) {
    struct Case {
        const char* term;      // TERM; empty: as good as unset
        const char* display;   // PC1512_DISPLAY; empty: unset
        const char* graphics;  // PC1512_TERMINAL; empty: unset
        bool drawn;
        const char* refusal;  // the line of a run that insisted on the terminal in vain
    };
    const Case cases[] = {
        {"dumb", "", "", false, nullptr},
        {"dumb", "", "sixel", true, nullptr},
        {"", "", "", false, nullptr},
        {"dumb", "terminal", "sixel", true, nullptr},
        {"dumb", "terminal", "", false, "TERM is dumb"},
        {"", "terminal", "", false, "TERM is unset"},
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + c.term + ", PC1512_DISPLAY=" + c.display +
                     ", PC1512_TERMINAL=" + c.graphics);
        Scenario dumb;
        dumb.term = c.term;
        dumb.refused = c.refusal != nullptr;
        const TerminalRun run =
            run_in_terminal(bitmap, c.display, c.graphics, {100, 40, 1000, 800}, dumb);
        EXPECT_TRUE(run.modes_kept);
        if (c.refusal != nullptr) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, std::string("PC1512_DISPLAY: the terminal cannot be drawn in: ") +
                                   c.refusal + ": set PC1512_TERMINAL to draw in it anyway\r\n");
        } else if (c.drawn) {
            expect_terminal_given_back(run);
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.out == "Done.\r\n") << run.out.size() << " bytes on the terminal";
        }
    }
}

// The size a sixel image declares ("1;1;width;height), 0 × 0 without one.
std::pair<int, int> sixel_size(const std::string& out) {
    const std::string sixels = last_sequence(out, "\x1bP", "\x1b\\");
    int width = 0, height = 0;
    const size_t raster = sixels.find('"');
    if (raster != std::string::npos) {
        std::sscanf(sixels.c_str() + raster, "\"1;1;%d;%d", &width, &height);
    }
    return {width, height};
}

// How the last picture reached the terminal: 'S' sixels, 'K' a kitty image, 'I' an
// iTerm2 image, 'Y' symbols, judged by what follows the last clear and cursor move.
char picture_kind(const std::string& out) {
    const size_t clear = out.rfind("\x1b[2J");
    const size_t moved = clear == std::string::npos ? clear : out.find('H', clear + 4);
    if (moved == std::string::npos) {
        return '?';
    }
    const std::string rest = out.substr(moved + 1, 8);
    return rest.rfind("\x1bP", 0) == 0                      ? 'S'
           : rest.rfind("\x1b_Ga=T", 0) == 0                ? 'K'
           : rest.rfind("\x1b]1337;", 0) == 0               ? 'I'
           : out.find("\u2580", moved) != std::string::npos ? 'Y'
                                                            : '?';
}

TEST_F(TerminalDisplay, TheTerminalsAnswersChooseSixelsAndTheirSize) {
    struct Case {
        const char* name;
        const char* graphics;  // PC1512_TERMINAL; empty: unset
        const char* term;      // TERM, with one more setting of the environment
        const char* more_env;
        Answers answers;
        bool asked;  // the queries went out
        char kind;   // of picture_kind
        int width;   // the sixel image's
    };
    Answers late = xterm_answers(1000);
    late.late_ms = 60;  // well inside the 0.2 s the program waits
    Answers in_pieces = xterm_answers(1000);
    in_pieces.in_pieces = true;
    Answers resized = late;
    resized.resized_first = true;
    const Answers garbage{"\x1b[?2;0;x\x1bZ;;S\x1b[?", "\x1b[?4;;9\x07\xff\x1b["};
    const Answers none;
    // A terminal 2000 pixels wide: 2000 × 1500 where nothing limits sixels.
    const Case cases[] = {
        {"xterm -ti vt340, found", "", "xterm", nullptr, xterm_answers(1000), true, 'S', 1000},
        {"its sixel limit below the window", "sixel", "xterm", nullptr, xterm_answers(800), true,
         'S', 800},
        {"no answer", "", "xterm", nullptr, none, true, 'Y', 0},
        {"no answer, sixels asked for", "sixel", "xterm", nullptr, none, true, 'S', 2000},
        {"garbage", "", "xterm", nullptr, garbage, true, 'Y', 0},
        {"garbage, sixels asked for", "sixel", "xterm", nullptr, garbage, true, 'S', 2000},
        {"answers late, as over ssh", "", "xterm", nullptr, late, true, 'S', 1000},
        {"answers a few bytes at a time", "", "xterm", nullptr, in_pieces, true, 'S', 1000},
        {"resized while it waits for the answers", "", "xterm", nullptr, resized, true, 'S', 1000},
        {"garbage before the answers",
         "",
         "xterm",
         nullptr,
         {"\x1b[?1;2\x07junk\x1b[?2;0;1000;1000S", xterm_attributes},
         true,
         'S',
         1000},
        // Three numbers after an answer of another kind with four: no fourth is read.
        {"a size without its height",
         "",
         "xterm",
         nullptr,
         {"\x1b[?1;2;3;600x\x1b[?2;0;800S", xterm_attributes},
         true,
         'S',
         2000},
        {"a limit wider than tall: its height limits the picture",
         "",
         "xterm",
         nullptr,
         {"\x1b[?2;0;1600;600S", xterm_attributes},
         true,
         'S',
         800},
        {"a size with a failure status",
         "",
         "xterm",
         nullptr,
         {"\x1b[?2;3;640;480S", xterm_attributes},
         true,
         'S',
         2000},
        {"a size past any terminal",
         "sixel",
         "xterm",
         nullptr,
         {"\x1b[?2;0;99999999999;99999999999S", xterm_attributes},
         true,
         'S',
         2000},
        {"a size of nought",
         "sixel",
         "xterm",
         nullptr,
         {"\x1b[?2;0;0;0S", xterm_attributes},
         true,
         'S',
         2000},
        // A VT132 is of class 4: its first number is no attribute.
        {"a VT132, class 4 without sixels", "", "xterm", nullptr, {"", "\x1b[?4;6c"}, true, 'Y', 0},
        {"sixels among the attributes, no size",
         "",
         "xterm",
         nullptr,
         {"", "\x1b[?62;4c"},
         true,
         'S',
         2000},
        // What the environment names, or what is asked for, goes without questions.
        {"kitty by its TERM", "", "xterm-kitty", nullptr, xterm_answers(1000), false, 'K', 0},
        {"iTerm2 by its TERM_PROGRAM", "", "xterm", "TERM_PROGRAM=iTerm.app", xterm_answers(1000),
         false, 'I', 0},
        {"kitty asked for", "kitty", "xterm", nullptr, xterm_answers(1000), false, 'K', 0},
        {"iTerm2 asked for", "iterm", "xterm", nullptr, xterm_answers(1000), false, 'I', 0},
        {"symbols asked for", "symbols", "xterm", nullptr, xterm_answers(1000), false, 'Y', 0},
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario answering;
        answering.term = c.term;
        answering.more_env = c.more_env;
        answering.answers = c.answers;
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", c.graphics, {200, 80, 2000, 1600}, answering);
        expect_terminal_given_back(run);
        if (c.asked) {
            // Asked once, on the alternate screen with the cursor hidden, before the picture.
            EXPECT_EQ(run.out.rfind(enter_alternate + "\x1b[?25l" + sixel_limit_query +
                                        attributes_query + "\x1b[H\x1b[2J",
                                    0),
                      0u);
        } else {
            EXPECT_EQ(run.out.find(sixel_limit_query), std::string::npos);
            EXPECT_EQ(run.out.find(attributes_query), std::string::npos);
        }
        EXPECT_EQ(picture_kind(run.out), c.kind);
        const std::pair<int, int> size = sixel_size(run.out);
        EXPECT_EQ(size.first, c.width);
        EXPECT_EQ(size.second, c.width * 3 / 4);
    }
}

TEST_F(TerminalDisplay, AnySizeATerminalReportsCostsABoundedPicture) {
    struct Case {
        const char* name;
        const char* graphics;
        TerminalSize size;
        rlim_t address_space;
    };
    const Case cases[] = {
        {"symbols in 1000 x 1000 cells with 120 MB",
         "symbols",
         {1000, 1000, 8000, 16000},
         120000000},
        {"symbols in 10000 x 10000 cells", "symbols", {10000, 10000, 10000, 20000}, RLIM_INFINITY},
        {"kitty in 65535 x 65535 pixels", "kitty", {160, 48, 65535, 65535}, RLIM_INFINITY},
        {"sixels in 65535 x 65535 pixels", "sixel", {160, 48, 65535, 65535}, RLIM_INFINITY},
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (instrumented && c.address_space != RLIM_INFINITY) {
            continue;  // the sanitizer's shadow memory alone is larger
        }
        Scenario limited;
        limited.address_space = c.address_space;
        const TerminalRun run = run_in_terminal(bitmap, "terminal", c.graphics, c.size, limited);
        expect_terminal_given_back(run);
        uint32_t width = 0, height = 0;
        if (std::strcmp(c.graphics, "kitty") == 0) {
            const Image image = read_png_bytes(last_kitty_image(run.out).pixels);
            width = image.width;
            height = image.height;
        } else if (std::strcmp(c.graphics, "sixel") == 0) {
            width = uint32_t(sixel_size(run.out).first);
            height = uint32_t(sixel_size(run.out).second);
        } else {
            const size_t rows = size_t(std::count(run.out.begin(), run.out.end(), 'H')) - 1;
            EXPECT_EQ(rows, 100u) << "rows of symbols";  // two quarter rows a screen line
            width = height = 1;
        }
        EXPECT_EQ(width, std::min(width, most_picture_width));
        EXPECT_EQ(height, std::min(height, most_picture_height));
        EXPECT_GT(width * height, 0u);
    }
}

TEST_F(TerminalDisplay, WhatComesWhileThePictureGoesOutIsKept) {
    const std::string bitmap = write_test_bitmap(dir);
    const TerminalSize narrow{80, 40, 640, 800};
    {
        SCOPED_TRACE("resized while drawn: drawn again at the new size");
        Scenario resized;
        resized.held_in_draw = true;
        resized.resize = &narrow;
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, resized);
        expect_terminal_given_back(run);
        EXPECT_EQ(sixel_size(run.out), (std::pair<int, int>{640, 480}));
    }
    {
        SCOPED_TRACE("resized twice while drawn: no picture cut short, the last at the last size");
        const TerminalSize wide{100, 40, 1000, 800};
        Scenario resized;
        resized.held_in_draw = true;
        resized.resize = &narrow;
        resized.resize_again = &wide;
        const TerminalRun run = run_in_terminal(bitmap, "terminal", "sixel", wide, resized);
        expect_terminal_given_back(run);
        EXPECT_EQ(sixel_size(run.out), (std::pair<int, int>{1000, 750}));
        for (size_t at = run.out.find("\x1bP"); at != std::string::npos;
             at = run.out.find("\x1bP", at + 1)) {
            EXPECT_LT(run.out.find("\x1b\\", at), run.out.find("\x1bP", at + 1))
                << "the sixel image at byte " << at << " is cut short";
        }
    }
    {
        SCOPED_TRACE("a key typed while drawn: not echoed, and it ends the wait");
        Scenario typed;
        typed.held_in_draw = true;
        typed.typed_in_draw = "\xc3\xa9";
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, typed);
        expect_terminal_given_back(run);
        EXPECT_EQ(run.out.find("\xc3\xa9"), std::string::npos) << "the key is in the picture";
    }
}

TEST_F(TerminalDisplay, EverySignalThatEndsTheProgramGivesTheTerminalBackAtOnce) {
    struct Case {
        int signal;
        bool output_stopped, never_read;
        bool in_query = false;
    };
    const Case cases[] = {
        {SIGINT, false, false},
        {SIGTERM, false, false},
        {SIGHUP, false, false},
        {SIGQUIT, false, false},
        {SIGUSR1, false, false},
        {SIGUSR2, false, false},
        {SIGALRM, false, false},
        {SIGPIPE, false, false},
        {SIGVTALRM, false, false},
        {SIGPROF, false, false},
        {SIGXCPU, false, false},
        {SIGPWR, false, false},
        {SIGSEGV, false, false},
        {SIGBUS, false, false},
        {SIGABRT, false, false},
        {SIGFPE, false, false},
        {SIGILL, false, false},
        {SIGTRAP, false, false},
        {SIGSYS, false, false},
        {SIGRTMIN, false, false},
        // Output stopped by Ctrl-S at the key wait, or never read during the draw: the
        // handler does not wait for it, and puts the modes back all the same.
        {SIGTERM, true, false},
        {SIGHUP, true, false},
        {SIGQUIT, true, false},
        {SIGTERM, false, true},
        {SIGHUP, false, true},
        {SIGQUIT, false, true},
        // While the queries wait for answers, with the key wait's modes beneath theirs.
        {SIGINT, false, false, true},
        {SIGTERM, false, false, true},
    };
    const std::string bitmap = write_test_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.output_stopped ? ", Ctrl-S" : "") +
                     (c.never_read ? ", not read" : "") + (c.in_query ? ", in the query" : ""));
        Scenario ended;
        ended.signal_in_query = c.in_query;
        ended.signal = c.signal;
        ended.output_stopped = c.output_stopped;
        ended.never_read = c.never_read;
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", "sixel", {100, 40, 1000, 800}, ended);
        EXPECT_EQ(run.status, 128 + c.signal);
        EXPECT_TRUE(run.modes_kept);
        if (c.in_query) {
            EXPECT_EQ(run.out.find("\x1b[2J"), std::string::npos) << "drawn without answers";
        }
        if (c.output_stopped || c.never_read) {
            EXPECT_TRUE(run.ended_unread) << "the program waited for the terminal's output";
        } else {
            ASSERT_GE(run.out.size(), leave_screen.size());
            EXPECT_EQ(run.out.substr(run.out.size() - leave_screen.size()), leave_screen);
        }
    }
}

TEST_F(TerminalDisplay, ARedrawSendsWhatTheFirstDrawSent) {
    const std::string bitmap = write_test_bitmap(dir);
    for (const char* graphics : {"sixel", "kitty", "iterm", "symbols"}) {
        SCOPED_TRACE(graphics);
        Scenario resized;
        resized.signal = SIGWINCH;  // a resize to the same size
        const TerminalRun run =
            run_in_terminal(bitmap, "terminal", graphics, {100, 40, 1000, 800}, resized);
        expect_terminal_given_back(run);
        const size_t first = run.out.find("\x1b[H\x1b[2J");
        const size_t second = run.out.find("\x1b[H\x1b[2J", first + 1);
        const size_t end = run.out.rfind(leave_screen);
        ASSERT_NE(second, std::string::npos);
        // Kitty's pictures are deleted before each draw.
        const size_t deleted = std::strcmp(graphics, "kitty") == 0 ? 12 : 0;
        EXPECT_EQ(run.out.substr(first, second - first - deleted),
                  run.out.substr(second, end - second - deleted));
    }
}
