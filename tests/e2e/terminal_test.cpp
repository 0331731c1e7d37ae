// picshow at its key wait on a pseudo-terminal, run as the foreground job of a small
// job-control shell made here (its own process group, given the terminal, taken back
// when the job stops or ends), as an interactive shell runs it. Whatever ends or
// interrupts the wait, the terminal must be left with the modes it had before the
// run and with nothing of a key left for the shell to read.
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

constexpr int bound_ms = 10000;
// What the shell writes on the terminal once the job has ended: everything before it
// is the program's output.
const std::string end_mark = "<end>";

// What the shell reports on its report pipe.
struct Report {
    char what;   // 'j' the job's pid, 's' the job stopped, 'x' the job ended
    int number;  // the pid, or the wait status
};

void send(int fd, Report report) {
    (void)!write(fd, &report, sizeof report);
}

// The shell, in a child of its own: a session leader with the terminal as its
// controlling terminal. Runs `argv` as a job of its own in the foreground; when the
// job stops, takes the terminal back, reports, and on a byte from `control` gives it
// back and continues the job. Stays until `control` is closed.
[[noreturn]] void job_control_shell(char** argv, char** env, int report, int control) {
    signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execve(argv[0], argv, env);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    send(report, {'j', job});
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) != job) {
            _exit(1);
        }
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (!WIFSTOPPED(status)) {
            (void)!write(STDOUT_FILENO, end_mark.data(), end_mark.size());
            send(report, {'x', status});
            break;
        }
        send(report, {'s', WSTOPSIG(status)});
        char go;
        if (read(control, &go, 1) != 1) {
            break;
        }
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
    char rest;
    while (read(control, &rest, 1) > 0) {
    }
    _exit(0);
}

// A run of picshow on a pseudo-terminal, seen from the terminal's other side.
struct TerminalRun {
    int master = -1;
    int slave = -1;  // the same terminal, opened here to look at its modes and input
    int report = -1;
    int control = -1;
    pid_t shell = -1;
    pid_t job = -1;
    termios before{};
    bool drawn = false;
    std::string seen;  // what the program wrote that was read before output()

    // `drawn`: the picture drawn in the terminal, which redraws it on a resize.
    void start(std::vector<std::string> args, bool draw = false) {
        drawn = draw;
        std::vector<std::string> env_text = environment_without({"PC1512_", "DISPLAY="});
        env_text.insert(env_text.begin(), draw ? "PC1512_DISPLAY=terminal" : "PC1512_DISPLAY=none");
        env_text.insert(env_text.begin(), "PC1512_TERMINAL=sixel");
        std::vector<char*> argv = exec_list(args);
        std::vector<char*> env = exec_list(env_text);
        int report_pipe[2];
        int control_pipe[2];
        ASSERT_EQ(pipe(report_pipe), 0);
        ASSERT_EQ(pipe(control_pipe), 0);
        // Cells of 1 × 2 pixels: a picture small enough to go out whole while the
        // terminal is not read.
        winsize size{30, 100, 100, 60};
        // The modes the terminal has before the run are read before the program
        // can start: it turns echo off at once.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        shell = fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) {
            close(master);
            close(report_pipe[0]);
            close(control_pipe[1]);
            login_tty(slave);
            job_control_shell(argv.data(), env.data(), report_pipe[1], control_pipe[0]);
        }
        close(report_pipe[1]);
        close(control_pipe[0]);
        report = report_pipe[0];
        control = control_pipe[1];
        const Report started = next_report();
        ASSERT_EQ(started.what, 'j');
        job = started.number;
    }

    Report next_report() {
        Report r{'?', 0};
        pollfd p{report, POLLIN, 0};
        if (poll(&p, 1, bound_ms) == 1 && read(report, &r, sizeof r) != sizeof r) {
            r.what = '?';
        }
        return r;
    }

    termios modes() const {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }

    // Waits until the program has set its raw modes: it is at the key wait. With the
    // picture drawn, also until all of it is out (the modes are set before it is
    // drawn, and while the terminal is asked what it can do).
    bool at_key_wait() {
        for (int waited = 0; waited < bound_ms; waited += 10) {
            if (drawn) {
                pollfd p{master, POLLIN, 0};
                char buffer[4096];
                ssize_t got;
                while (poll(&p, 1, 0) == 1 && (got = read(master, buffer, sizeof buffer)) > 0) {
                    seen.append(buffer, size_t(got));
                }
            }
            const bool picture_out =
                !drawn || (seen.size() >= 2 && seen.compare(seen.size() - 2, 2, "\x1b\\") == 0);
            if (picture_out && !(modes().c_lflag & ICANON)) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }

    // Waits until the program has read everything typed on the terminal.
    bool input_taken() const {
        for (int waited = 0; waited < bound_ms; ++waited) {
            int pending = -1;
            if (ioctl(slave, FIONREAD, &pending) == 0 && pending == 0) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }

    void type(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // What the program wrote on the terminal, up to the shell's mark.
    std::string output() const {
        std::string out = seen;
        char buffer[256];
        pollfd p{master, POLLIN, 0};
        while (out.find(end_mark) == std::string::npos && poll(&p, 1, bound_ms) == 1) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            out.append(buffer, size_t(got));
        }
        const size_t mark = out.find(end_mark);
        return mark == std::string::npos ? "(no end: " + out + ")" : out.substr(0, mark);
    }

    // What the shell would read next from the terminal once Enter is pressed: only
    // the Enter when the program left nothing behind. Bytes typed ahead while the raw
    // modes were on come as a line of their own when the line discipline takes its
    // lines again, so this reads up to the Enter.
    std::string next_line_for_shell() const {
        type("\n");
        std::string line;
        char buffer[64];
        pollfd p{slave, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, bound_ms) == 1) {
            const ssize_t got = read(slave, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            line.append(buffer, size_t(got));
        }
        return line;
    }

    ~TerminalRun() {
        if (shell > 0) {
            kill(job, SIGKILL);
            close(control);
            waitpid(shell, nullptr, 0);
        }
        for (int fd : {master, slave, report}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

using TerminalTest = TempDirTest;

Bytes small_bitmap() {
    return make_packed_bmp(8, 8, 2, {0x000000, 0xFFFFFF},
                           [](int32_t x, int32_t y) { return (x + y) % 2; });
}

// Ends the key wait one way; `stops` when it goes through a stop and a continue first.
struct Case {
    const char* name;
    const char* typed;  // bytes typed at the key wait, or "" to send `sig`
    int sig;
    bool stops;
    int exit_signal;  // 0: the program ends normally with status 0 and "Done."
    // Typed after the terminal is resized, with the picture drawn in it: the resize
    // interrupts the wait and the picture is drawn again.
    const char* after_resize = nullptr;
    // Typed ahead for the shell at the end of `typed`, in the same write: the key
    // ends where its own bytes end, and these stay for the shell.
    const char* typed_ahead = "";
};

TEST_F(TerminalTest, KeyWaitLeavesTheTerminalAsItFoundIt) {
    const Case cases[] = {
        {"Ctrl-C", "\x03", 0, false, SIGINT},
        {"SIGTERM", "", SIGTERM, false, SIGTERM},
        {"Ctrl-\\", "\x1c", 0, false, SIGQUIT},
        {"cursor up, three bytes", "\x1b[A", 0, false, 0},
        {"F1 as xterm sends it", "\x1bOP", 0, false, 0},
        {"F1 as the Linux console sends it", "\x1b[[A", 0, false, 0},
        {"F5, with a parameter", "\x1b[15~", 0, false, 0},
        {"Escape alone", "\x1b", 0, false, 0},
        {"a letter of two UTF-8 bytes", "\xc3\xa9", 0, false, 0},
        {"a character of three UTF-8 bytes", "\xe2\x82\xac", 0, false, 0},
        {"a character of four UTF-8 bytes", "\xf0\x9f\x98\x80", 0, false, 0},
        {"Alt with a letter",
         "\x1b"
         "a",
         0, false, 0},
        {"Alt with a letter of two UTF-8 bytes", "\x1b\xc3\xa9", 0, false, 0},
        {"Alt with a character of three UTF-8 bytes", "\x1b\xe2\x82\xac", 0, false, 0},
        {"Alt with a character of four UTF-8 bytes", "\x1b\xf0\x9f\x98\x80", 0, false, 0},
        {"Alt with cursor up", "\x1b\x1b[A", 0, false, 0},
        {"Ctrl-F1 as SS3 with a modifier", "\x1bO5P", 0, false, 0},
        {"Ctrl-F1 as SS3 with parameters", "\x1bO1;5P", 0, false, 0},
        {"cursor up, resized between its bytes", "\x1b[", 0, false, 0, "A"},
        {"a character of three bytes, resized between them", "\xe2\x82", 0, false, 0, "\xac"},
        {"a terminal's late answer, then a key", "\x1b[?63;1;4c", 0, false, 0, "x"},
        {"Ctrl-Z, continue, a key", "\x1a", 0, true, 0},
        {"a letter, then more typed ahead", "xls", 0, false, 0, nullptr, "ls"},
        {"a character of three UTF-8 bytes, then more typed ahead", "\xe2\x82\xacls", 0, false, 0,
         nullptr, "ls"},
        {"a character of four UTF-8 bytes, then more typed ahead", "\xf0\x9f\x98\x80ls", 0, false,
         0, nullptr, "ls"},
        {"Alt with a character of three UTF-8 bytes, then more typed ahead", "\x1b\xe2\x82\xacls",
         0, false, 0, nullptr, "ls"},
        {"Ctrl with cursor up, then more typed ahead", "\x1b[1;5Als", 0, false, 0, nullptr, "ls"},
        {"F9, a 0 in its parameter, then more typed ahead", "\x1b[20~ls", 0, false, 0, nullptr,
         "ls"},
        {"Ctrl-F1 as SS3 with parameters, then more typed ahead", "\x1bO1;5Pls", 0, false, 0,
         nullptr, "ls"},
    };
    write_file(path("small.bmp"), small_bitmap());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path("out.4pl").c_str());
        TerminalRun run;
        run.start({picshow_path(), path("small.bmp"), path("out.4pl")}, c.after_resize != nullptr);
        ASSERT_TRUE(run.at_key_wait());
        if (c.sig != 0) {
            kill(run.job, c.sig);
        } else {
            run.type(c.typed);
        }
        if (c.after_resize != nullptr) {
            // Once the program has read what was typed, it waits for the rest of the
            // key: the resize comes then, and the rest at once after it.
            ASSERT_TRUE(run.input_taken());
            winsize size{31, 100, 100, 62};
            ioctl(run.master, TIOCSWINSZ, &size);
            run.type(c.after_resize);
        }
        if (c.stops) {
            const Report stopped = run.next_report();
            ASSERT_EQ(stopped.what, 's');
            EXPECT_EQ(stopped.number, SIGTSTP);
            EXPECT_TRUE(same_modes(run.modes(), run.before)) << "modes while stopped";
            ASSERT_EQ(write(run.control, "c", 1), 1);
            ASSERT_TRUE(run.at_key_wait()) << "raw modes again after the continue";
            run.type("x");
        }
        const Report ended = run.next_report();
        ASSERT_EQ(ended.what, 'x');
        if (c.exit_signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(ended.number) && WTERMSIG(ended.number) == c.exit_signal)
                << "wait status " << ended.number;
            EXPECT_EQ(run.output(), "");
        } else {
            EXPECT_TRUE(WIFEXITED(ended.number) && WEXITSTATUS(ended.number) == 0)
                << "wait status " << ended.number;
            const std::string out = run.output();
            const std::string done = "Done.\r\n";
            if (c.after_resize != nullptr) {
                ASSERT_GE(out.size(), done.size());
                EXPECT_EQ(out.substr(out.size() - done.size()), done);
            } else {
                EXPECT_EQ(out, done);
            }
        }
        EXPECT_TRUE(same_modes(run.modes(), run.before));
        EXPECT_EQ(run.next_line_for_shell(), std::string(c.typed_ahead) + "\n");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"out.4pl", "small.bmp"}));
    }
}

}  // namespace
