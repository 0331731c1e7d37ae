// The signal hooks, each run in a child process of its own: a fatal signal runs the
// cleanup hooks newest first and then ends the child as the signal would; a stop runs
// the stop hooks before the child stops and the resume hooks after it continues.
#include "services/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

int hook_pipe = -1;

void note(char c) {
    (void)!write(hook_pipe, &c, 1);
}
void first_cleanup() {
    note('1');
}
void second_cleanup() {
    note('2');
}
void stopping() {
    note('s');
}
void resuming() {
    note('r');
}

// Everything the child's hooks wrote, up to `count` bytes or the pipe's end.
std::string read_notes(int fd, size_t count) {
    std::string notes;
    char c;
    while (notes.size() < count && read(fd, &c, 1) == 1) {
        notes += c;
    }
    return notes;
}

// What the child's hooks have written so far, without waiting for more: the hooks
// that run before a stop have written by the time the child shows as stopped.
std::string notes_so_far(int fd) {
    std::string notes;
    pollfd ready{fd, POLLIN, 0};
    char c;
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) && read(fd, &c, 1) == 1) {
        notes += c;
    }
    return notes;
}

// Forks a child in a process group of its own (so that a stop really stops it) that
// runs `body` and then waits for signals; the parent gets the read end of the pipe
// the child's hooks write to, and in `early` what they wrote while `body` ran.
pid_t start_child(void (*body)(), int* notes, std::string* early = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        hook_pipe = fds[1];
        setpgid(0, 0);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        note('.');
        for (;;) {
            pause();
        }
    }
    close(fds[1]);
    *notes = fds[0];
    std::string before;
    char c;
    while (read(*notes, &c, 1) == 1 && c != '.') {
        before += c;
    }
    if (early != nullptr) {
        *early = before;
    }
    return pid;
}

void add_two_cleanups() {
    machine_at_fatal_signal(first_cleanup);
    machine_at_fatal_signal(second_cleanup);
}

TEST(Signals, FatalSignalRunsCleanupsNewestFirstThenEndsAsTheSignalWould) {
    // Those sent by others; the fault signals are the end-to-end tests', since a
    // sanitizer in this test program takes them.
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU,
                    SIGPWR, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(sig));
        int notes;
        const pid_t pid = start_child(add_two_cleanups, &notes);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(read_notes(notes, 10), "21");
        close(notes);
    }
}

void run_cleanups_early() {
    add_two_cleanups();
    machine_run_exit_hooks();
}

TEST(Signals, CleanupsRunEarlyNeverRunAgainOnASignal) {
    int notes;
    std::string early;
    const pid_t pid = start_child(run_cleanups_early, &notes, &early);
    EXPECT_EQ(early, "21");
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(read_notes(notes, 10), "");
    close(notes);
}

void ignore_hangup_then_add_cleanups() {
    signal(SIGHUP, SIG_IGN);
    add_two_cleanups();
}

TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
    int notes;
    const pid_t pid = start_child(ignore_hangup_then_add_cleanups, &notes);
    kill(pid, SIGHUP);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    close(notes);
}

void own_handler(int) {
    note('u');
}

void handle_user_signal_then_add_cleanups() {
    signal(SIGUSR1, own_handler);
    add_two_cleanups();
}

// A handler the program had before (a fuzzer's alarm, a sanitizer's report) is its
// own: the cleanups never take its signal over.
TEST(Signals, ASignalWithAHandlerKeepsIt) {
    int notes;
    const pid_t pid = start_child(handle_user_signal_then_add_cleanups, &notes);
    kill(pid, SIGUSR1);
    EXPECT_EQ(read_notes(notes, 1), "u");
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(read_notes(notes, 10), "21");
    close(notes);
}

void add_stop_hooks() {
    machine_at_stop_signal(stopping, resuming);
}

TEST(Signals, StopRunsStopHooksThenStopsAndContinueRunsResumeHooks) {
    int notes;
    const pid_t pid = start_child(add_stop_hooks, &notes);
    kill(pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(notes_so_far(notes), "s");
    kill(pid, SIGCONT);
    EXPECT_EQ(read_notes(notes, 1), "r");
    // A second stop works the same way: the handler was put back.
    kill(pid, SIGTSTP);
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(notes_so_far(notes), "s");
    kill(pid, SIGCONT);
    EXPECT_EQ(read_notes(notes, 1), "r");
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(notes);
}

// A stack overflow leaves no stack for the SIGSEGV handler but the handlers' own:
// the cleanups (a terminal's modes given back) still run. A sanitizer takes SIGSEGV
// and its own stack, so there the end-to-end tests' faults stand in.
#if defined(__SANITIZE_ADDRESS__)
#define PICSHOW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICSHOW_SANITIZED 1
#endif
#endif

volatile int never = -1;

int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth == never) {
        return 0;
    }
    return overflow(depth + 1) + frame[0];
}

void add_cleanups_then_overflow() {
    add_two_cleanups();
    const rlimit stack{1 << 20, 1 << 20};
    setrlimit(RLIMIT_STACK, &stack);
    note('.');
    overflow(0);
}

TEST(Signals, AStackOverflowStillRunsTheCleanups) {
#ifdef PICSHOW_SANITIZED
    GTEST_SKIP() << "the sanitizer handles SIGSEGV itself";
#endif
    int notes;
    const pid_t pid = start_child(add_cleanups_then_overflow, &notes);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(read_notes(notes, 10), "21");
    close(notes);
}

}  // namespace
