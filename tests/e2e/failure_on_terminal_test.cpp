// A run that fails once its picture is on the terminal: the terminal display puts
// the 16-colour mode on the alternate screen, which the terminal wipes when it is
// left, so the failure's message must come after the normal screen is back, where
// the user can still read it (as on DOS, where the mode set back to text clears the
// screen the message would have been written on).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "tests/support/terminal.h"

namespace {

const std::string enter_alternate = "\x1b[?1049h";
const std::string leave_alternate = "\x1b[?1049l";

struct TerminalRun {
    int status = -1;
    std::string out;  // everything written on the terminal, standard error too
};

// Runs `args` (the program first) on a pseudo-terminal that shows the monitor in
// symbols, which need no answer from the terminal, until the program closes it.
TerminalRun run_on_terminal(std::vector<std::string> args) {
    std::vector<std::string> env_text = {"PC1512_DISPLAY=terminal", "PC1512_TERMINAL=symbols",
                                         "TERM=xterm-256color"};
    const std::vector<std::string> rest =
        environment_without({"PC1512_", "TERM=", "COLORTERM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    env_text.insert(env_text.end(), rest.begin(), rest.end());
    std::vector<char*> env = exec_list(env_text);
    std::vector<char*> argv = exec_list(args);
    winsize ws{40, 100, 1000, 800};
    int master = -1;
    int slave = -1;
    TerminalRun run;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    close(slave);
    read_terminal_until(
        master, &run.out, [] { return false; }, 10000, 65536);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(master);
    return run;
}

class FailureOnTerminal : public TempDirTest {};

TEST_F(FailureOnTerminal, TheMessageComesOnTheNormalScreen) {
    write_file(path("in.bmp"), make_packed_bmp(4, 16, 2, {0x000000, 0xFF0000},
                                               [](int32_t x, int32_t) { return x % 2; }));
    mkdir(path("folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{picshow_path(), path("in.bmp"), path("none/out.4pl")},
         path("none/out.4pl") + ": No such file or directory"},
        {{picshow_path(), path("in.bmp"), "/dev/full"}, "/dev/full: No space left on device"},
        {{scrshow_path(), path("folder")}, path("folder") + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const TerminalRun run = run_on_terminal(c.args);
        EXPECT_EQ(run.status, 1);
        const size_t entered = run.out.find(enter_alternate);
        const size_t left = run.out.rfind(leave_alternate);
        ASSERT_NE(entered, std::string::npos) << "the mode never reached the terminal";
        ASSERT_NE(left, std::string::npos);
        EXPECT_GT(left, entered);
        EXPECT_EQ(run.out.substr(left + leave_alternate.size()), c.message + "\r\n");
    }
}

}  // namespace
