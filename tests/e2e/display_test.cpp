// The emulated monitor's display setting: a window only where one can be had,
// headless runs unchanged, and a clear failure when a window is insisted on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

// A display that no X server answers: nothing listens on display 65000.
const char* const absent_display = ":65000";

std::string one_line_bitmap(const std::string& dir) {
    const std::string path = dir + "/line.bmp";
    write_file(path, make_packed_bmp(1, 8, 1, {0x000000, 0xFFFFFF},
                                     [](int32_t x, int32_t) { return x & 1; }));
    return path;
}

// Runs that load SDL2 keep its libraries' own allocations out of a sanitized run's
// leak report: SDL2 never frees its session-bus connection.
Env sdl_leaks_suppressed(const std::string& dir) {
    const std::string path = dir + "/sdl-leaks.supp";
    const std::string text = "leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2-2.0.so\n";
    write_file(path, Bytes(text.begin(), text.end()));
    return {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + path};
}

// What a socket that is no Wayland compositor does with each connection.
enum class Hostile {
    garbage_then_close,  // SDL2's Wayland start-up crashed on this (SIGSEGV)
    silence,             // it hung on this for ever
};

// A Unix socket at `path` that accepts every connection and answers as `kind` says,
// until the object is destroyed.
class HostileSocket {
public:
    HostileSocket(const std::string& path, Hostile kind) : kind_(kind), path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileSocket() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) {
            close(fd);
        }
        close(listener_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            if (kind_ == Hostile::silence) {
                held_.push_back(fd);
                continue;
            }
            char request[64];
            pollfd asked{fd, POLLIN, 0};
            if (poll(&asked, 1, 1000) > 0) {
                (void)!read(fd, request, sizeof request);
            }
            static const char garbage[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
            (void)!send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
            close(fd);
        }
    }
    Hostile kind_;
    std::string path_;
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace

TEST(Display, RunsHeadlessUnlessAWindowIsInsistedOn) {
    struct Case {
        const char* setting;  // PC1512_DISPLAY; empty: unset
        const char* x_display;
        const char* wayland_display;
    };
    const Case cases[] = {
        {"", "", ""},
        {"", absent_display, ""},
        {"", "", "wayland-65000"},
        {"none", absent_display, ""},
    };
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PC1512_DISPLAY=") + c.setting + " DISPLAY=" + c.x_display +
                     " WAYLAND_DISPLAY=" + c.wayland_display);
        const RunResult r = run_program(picshow_path(), {bitmap},
                                        {{"PC1512_DISPLAY", c.setting},
                                         {"DISPLAY", c.x_display},
                                         {"WAYLAND_DISPLAY", c.wayland_display},
                                         {"XDG_RUNTIME_DIR", dir},
                                         sdl_leaks_suppressed(dir)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
    }
    remove_tree(dir);
}

TEST(Display, AWindowInsistedOnWithoutADesktopFailsInOneLine) {
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    const std::string prefix = "PC1512_DISPLAY: no window can be opened: ";
    for (const char* x_display : {"", absent_display}) {
        for (const std::string& program : {picshow_path(), scrshow_path()}) {
            SCOPED_TRACE(program + " DISPLAY=" + x_display);
            const RunResult r = run_program(program, {bitmap},
                                            {{"PC1512_DISPLAY", "window"},
                                             {"DISPLAY", x_display},
                                             {"WAYLAND_DISPLAY", ""},
                                             sdl_leaks_suppressed(dir)});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
            EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
    remove_tree(dir);
}

// Without SDL2 (a file of its name that is no library stands in for it) a window
// insisted on fails with the loader's own reason.
TEST(Display, AWindowInsistedOnWithoutSdl2SaysWhyTheLoaderRefusedIt) {
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    const std::string library = dir + "/libSDL2-2.0.so.0";
    write_file(library, Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const RunResult r = run_program(picshow_path(), {bitmap},
                                    {{"PC1512_DISPLAY", "window"},
                                     {"DISPLAY", absent_display},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"LD_LIBRARY_PATH", dir}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "PC1512_DISPLAY: no window can be opened: " + library + ": file too short\n");
    remove_tree(dir);
}

TEST(Display, AnUnknownDisplayIsRefused) {
    const RunResult r = run_program(picshow_path(), {"any.bmp"}, {{"PC1512_DISPLAY", "tv"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "PC1512_DISPLAY: unknown display \"tv\" (use window, terminal or none)\n");
}

// A Wayland socket where no compositor answers as one makes the run headless, as a
// dead X display does, and a window insisted on fails in one line; neither crashes
// nor hangs. The socket is named as a launcher names it (WAYLAND_DISPLAY under
// XDG_RUNTIME_DIR) or by its whole path.
TEST(Display, AWaylandSocketThatIsNoCompositorMeansNoDesktop) {
    struct Case {
        const char* name;
        Hostile kind;
        std::string reason;
    };
    const Case cases[] = {
        {"garbage, then closed", Hostile::garbage_then_close,
         "SDL2 could not start on the Wayland display (it crashed)"},
        {"silent", Hostile::silence, "the Wayland display did not answer SDL2 in 3 s"},
    };
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileSocket hostile(dir + "/wayland-9", c.kind);
        ASSERT_TRUE(hostile.bound());
        const std::vector<Env> desktop = {{"DISPLAY", ""},
                                          {"WAYLAND_DISPLAY", "wayland-9"},
                                          {"XDG_RUNTIME_DIR", dir},
                                          sdl_leaks_suppressed(dir)};
        std::vector<Env> unset = desktop;
        unset.push_back({"PC1512_DISPLAY", ""});
        const RunResult headless =
            run_program("/usr/bin/timeout", {"60", picshow_path(), bitmap}, unset);
        EXPECT_EQ(headless.status, 0);
        EXPECT_EQ(headless.out, "Done.\n");
        EXPECT_EQ(headless.err, "");
        std::vector<Env> insisted = desktop;
        insisted.push_back({"PC1512_DISPLAY", "window"});
        insisted[1].value = dir + "/wayland-9";
        const RunResult window =
            run_program("/usr/bin/timeout", {"60", picshow_path(), bitmap}, insisted);
        EXPECT_EQ(window.status, 1);
        EXPECT_EQ(window.out, "");
        EXPECT_EQ(window.err, "PC1512_DISPLAY: no window can be opened: " + c.reason + "\n");
    }
    remove_tree(dir);
}

// SDL_VIDEODRIVER may name a driver that shows nothing on any desktop; a window there
// could never get its key, so it counts as no desktop even with DISPLAY set.
TEST(Display, AVideoDriverThatShowsNothingIsNoDesktop) {
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    for (const char* driver : {"dummy", "offscreen", "evdev"}) {
        SCOPED_TRACE(driver);
        const std::vector<Env> env = {{"DISPLAY", absent_display},
                                      {"SDL_VIDEODRIVER", driver},
                                      sdl_leaks_suppressed(dir),
                                      {"PC1512_DISPLAY", ""}};
        const RunResult headless =
            run_program("/usr/bin/timeout", {"60", picshow_path(), bitmap}, env);
        EXPECT_EQ(headless.status, 0);
        EXPECT_EQ(headless.out, "Done.\n");
        EXPECT_EQ(headless.err, "");
        std::vector<Env> insisted = env;
        insisted.back().value = "window";
        const RunResult window =
            run_program("/usr/bin/timeout", {"60", picshow_path(), bitmap}, insisted);
        EXPECT_EQ(window.status, 1);
        EXPECT_EQ(window.err, std::string("PC1512_DISPLAY: no window can be opened: the video "
                                          "driver ") +
                                  driver + " shows no window on a desktop\n");
    }
    remove_tree(dir);
}

namespace {

// A run with standard output on a pseudo-terminal (standard input from /dev/null,
// standard error to a file), in an environment without a desktop and with `env`
// (NAME=VALUE) added: its status, what it wrote on the terminal and on standard
// error.
RunResult run_on_terminal(const std::string& dir, const std::string& program,
                          const std::string& file, std::vector<std::string> env) {
    const std::vector<std::string> rest =
        environment_without({"PC1512_", "TERM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    env.insert(env.end(), rest.begin(), rest.end());
    std::vector<char*> envp = exec_list(env);
    std::vector<std::string> args = {program, file};
    std::vector<char*> argv = exec_list(args);
    const std::string err_path = dir + "/err";
    RunResult r;
    winsize size{40, 100, 1000, 800};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(slave);
    int status = 0;
    waitpid(child, &status, 0);
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    ssize_t got;
    while (poll(&p, 1, 0) == 1 && (got = read(master, buffer, sizeof buffer)) > 0) {
        r.out.append(buffer, size_t(got));
    }
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Bytes err = read_file(err_path);
    r.err.assign(err.begin(), err.end());
    return r;
}

}  // namespace

// The terminal insisted on where it cannot be drawn in (it says it is dumb, or says
// nothing) fails in one line that says why; unset, the same terminal only runs
// headless.
TEST(Display, ATerminalInsistedOnThatCannotBeDrawnInFailsInOneLine) {
    struct Case {
        const char* term;  // empty: unset
        const char* said;
    };
    const Case cases[] = {{"dumb", "dumb"}, {"", "unset"}};
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    for (const Case& c : cases) {
        for (const std::string& program : {picshow_path(), scrshow_path()}) {
            SCOPED_TRACE(program + " TERM=" + c.term);
            std::vector<std::string> env = {"PC1512_DISPLAY=terminal"};
            if (c.term[0] != '\0') {
                env.push_back(std::string("TERM=") + c.term);
            }
            const RunResult insisted = run_on_terminal(dir, program, bitmap, env);
            EXPECT_EQ(insisted.status, 1);
            EXPECT_EQ(insisted.out, "");
            EXPECT_EQ(insisted.err, std::string("PC1512_DISPLAY: the terminal cannot be drawn in: "
                                                "TERM is ") +
                                        c.said + ": set PC1512_TERMINAL to draw in it anyway\n");
            env.erase(env.begin());
            const RunResult unset = run_on_terminal(dir, program, bitmap, env);
            EXPECT_EQ(unset.status, 0);
            EXPECT_EQ(unset.err, "");
        }
    }
    remove_tree(dir);
}
