// The key wait on a terminal lets a resize in only while it polls for the key: one
// that comes while the picture is drawn again after an earlier resize is held until
// the poll, which it then ends, and the picture is drawn a third time before any key.
// A terminal that hangs up ends the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "tests/support/terminal.h"

namespace {

const std::string enter_alternate = "\x1b[?1049h";
const std::string clear = "\x1b[2J";  // every picture starts with one
// How long a broken wait is given before the test presses the key itself; a working
// one never comes near it.
constexpr int bound_ms = 30000;

size_t pictures_begun(const std::string& out) {
    size_t found = 0;
    const size_t entered = out.find(enter_alternate);
    for (size_t at = out.find(clear, entered);
         entered != std::string::npos && at != std::string::npos; at = out.find(clear, at + 1)) {
        ++found;
    }
    return found;
}

// Reads the terminal a little at a time, so that most of a picture is left unread.
template <typename Done>
void read_until(int master, std::string* out, Done done) {
    read_terminal_until(master, out, done, bound_ms, 4096);
}

class KeyWait : public TempDirTest {};

struct OnTerminal {
    pid_t child = -1;
    int master = -1, slave = -1;
};

// Starts picshow on `bitmap` on a pseudo-terminal of `size`, with `settings` before
// the environment's own (less those starting with `unset`), as a shell starts it:
// every signal at its default action and unblocked, no core; SIGHUP ignored too
// when `ignore_hang_up`, as nohup starts it.
OnTerminal start_on_terminal(const std::string& bitmap, std::vector<std::string> settings,
                             const std::vector<std::string>& unset, winsize size,
                             bool ignore_hang_up) {
    const std::vector<std::string> rest = environment_without(unset);
    settings.insert(settings.end(), rest.begin(), rest.end());
    std::vector<char*> env = exec_list(settings);
    std::vector<std::string> args = {picshow_path(), bitmap};
    std::vector<char*> argv = exec_list(args);
    OnTerminal run;
    if (openpty(&run.master, &run.slave, nullptr, nullptr, &size) != 0) {
        return run;
    }
    run.child = fork();
    if (run.child == 0) {
        close(run.master);
        login_tty(run.slave);
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL);
        }
        if (ignore_hang_up) {
            signal(SIGHUP, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    return run;
}

TEST_F(KeyWait, AResizeDuringARedrawDrawsAgainBeforeTheKey) {
    const std::string bitmap = path("busy.bmp");
    std::vector<uint32_t> table;
    for (uint32_t c = 0; c < 16; ++c) {
        table.push_back((c & 4 ? 0xAA0000u : 0) | (c & 2 ? 0xAA00u : 0) | (c & 1 ? 0xAAu : 0));
    }
    // A picture whose sixels are far more than the terminal holds unread.
    write_file(bitmap, make_packed_bmp(4, 640, 200, table, [](int32_t x, int32_t y) {
                   return int(uint32_t(x * 2654435761u ^ y * 40503u) >> 5) % 8;
               }));
    winsize size{40, 100, 1000, 800};
    const OnTerminal run = start_on_terminal(
        bitmap, {"PC1512_DISPLAY=terminal", "PC1512_TERMINAL=sixel", "TERM=xterm-256color"},
        {"PC1512_", "TERM=", "DISPLAY=", "WAYLAND_DISPLAY="}, size, false);
    ASSERT_GE(run.child, 0);
    const pid_t child = run.child;
    const int master = run.master, slave = run.slave;
    std::string out;
    termios modes{};
    // At the key wait: the first picture whole and the raw modes on.
    read_until(master, &out, [&] {
        return pictures_begun(out) == 1 && out.ends_with("\x1b\\") &&
               tcgetattr(slave, &modes) == 0 && !(modes.c_lflag & ICANON);
    });
    ASSERT_EQ(pictures_begun(out), 1u) << "no first picture";
    size = {40, 100, 900, 720};
    ioctl(master, TIOCSWINSZ, &size);
    read_until(master, &out, [&] { return pictures_begun(out) == 2; });
    ASSERT_EQ(pictures_begun(out), 2u) << "not drawn again after the first resize";
    // The redraw cannot end while the terminal is not read: the second resize comes
    // in the middle of it.
    size = {40, 100, 800, 640};
    ioctl(master, TIOCSWINSZ, &size);
    read_until(master, &out, [&] { return pictures_begun(out) == 3 && out.ends_with("\x1b\\"); });
    EXPECT_EQ(pictures_begun(out), 3u) << "the resize during the redraw waited for a key";
    (void)!write(master, "k", 1);
    int status = 0;
    bool ended = false;
    read_until(master, &out,
               [&] { return ended = ended || waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pictures_begun(out), 3u);
    close(slave);
    close(master);
}

// A terminal that hangs up at the key wait (the ssh link gone) ends the wait as a
// key would, also for a program that ignores the hang-up signal as nohup starts it:
// the program ends instead of waiting on a terminal that is no more.
TEST_F(KeyWait, AHangUpEndsTheWait) {
    const std::string bitmap = path("small.bmp");
    write_file(bitmap, make_packed_bmp(1, 8, 2, {0x000000, 0xFFFFFF},
                                       [](int32_t x, int32_t y) { return (x + y) & 1; }));
    const OnTerminal run = start_on_terminal(bitmap, {"PC1512_DISPLAY=none"},
                                             {"PC1512_", "DISPLAY="}, {30, 100, 0, 0}, true);
    ASSERT_GE(run.child, 0);
    const pid_t child = run.child;
    const int master = run.master, slave = run.slave;
    std::string out;
    termios modes{};
    read_until(master, &out,
               [&] { return tcgetattr(slave, &modes) == 0 && !(modes.c_lflag & ICANON); });
    ASSERT_FALSE(modes.c_lflag & ICANON) << "never at the key wait";
    close(slave);
    close(master);
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < bound_ms && !ended; waited += 10) {
        ended = waitpid(child, &status, WNOHANG) == child;
        usleep(10000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the wait went on after the hang-up";
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
