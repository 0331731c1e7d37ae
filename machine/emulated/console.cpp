// The DOS console of the emulated machine: direct output goes to standard output,
// and a key wait takes one key without echo from standard input or the monitor's
// window. Each key wait is the moment the picture is on screen, so it also records
// what the monitor shows and writes the screenshot when one is asked for.
//
// On a terminal the wait sets raw modes for its duration only, and gives them back
// whatever ends it: the key, a signal that ends the program (the fatal-signal hook),
// or Ctrl-Z (the stop hook; SIGCONT sets them again). They are set before the picture
// is drawn, so that a key typed while it goes out is not echoed into it. A program in
// a background job never touches the terminal, neither its modes nor its input, so
// job control never stops it for that.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "machine/emulated/pc1512.h"
#include "machine/machine.h"
#include "machine/system_error.h"
#include "presentation/monitor_window.h"
#include "presentation/terminal_display.h"
#include "services/signals.h"

namespace {

// The bytes of one key arrive together from the terminal; over a slow link the rest
// of an escape sequence may lag the first byte a little, never by this much.
constexpr int sequence_byte_ms = 100;
// How often a window's wait looks again whether our job has the terminal.
constexpr long look_again_ms = 250;

// Shared with the signal hooks. `raw_set` is raised before the raw modes go on and
// lowered after they come off, so a hook that sees it clear has nothing to undo.
// `poll_mask` is the signal mask while the wait polls the terminal: the headless wait
// blocks the resize and continue signals at other times, so that one that comes
// while the picture is drawn interrupts the next poll instead of being missed.
struct Terminal {
    termios saved;
    volatile sig_atomic_t raw_set;
    volatile sig_atomic_t in_wait;
    bool hooks_added;
    sigset_t poll_mask;
};
Terminal terminal = {{}, 0, 0, false, {}};

// The error number of the first console output that failed, 0 while all went out.
int console_error = 0;

void note_console_error(bool failed) {
    if (failed && console_error == 0) {
        console_error = failed_call_error();
    }
}

// Whether our job may use the terminal on stdin: it is the terminal's foreground
// job. Seen again after every interruption, since job control moves jobs between
// foreground and background at any time. A terminal that is not our controlling
// terminal never stops us for using it.
bool job_has_terminal() {
    const pid_t owner = tcgetpgrp(STDIN_FILENO);
    return owner < 0 || owner == getpgrp();
}

// Async-signal-safe: called from the key wait and from the SIGCONT hook.
void enter_raw_modes() {
    if (terminal.raw_set || tcgetattr(STDIN_FILENO, &terminal.saved) != 0) {
        return;
    }
    const termios raw = without_echo(terminal.saved);
    terminal.raw_set = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// Async-signal-safe: called from the key wait and from the fatal and stop hooks.
void leave_raw_modes() {
    if (terminal.raw_set) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
        terminal.raw_set = 0;
    }
}

void on_resume() {
    if (terminal.in_wait && job_has_terminal()) {
        enter_raw_modes();
    }
}

void add_terminal_hooks() {
    if (terminal.hooks_added) {
        return;
    }
    terminal.hooks_added = true;
    machine_at_fatal_signal(leave_raw_modes);
    machine_at_stop_signal(leave_raw_modes, on_resume);
}

// Whether a byte is ready within `ms` (-1: for ever): 1, 0 when none came in time
// or a signal interrupted the wait, -1 on an error.
int poll_input(int ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const timespec limit{ms / 1000, (ms % 1000) * 1000000L};
    const int ready = ppoll(&input, 1, ms < 0 ? nullptr : &limit, &terminal.poll_mask);
    return ready < 0 && errno == EINTR ? 0 : ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

// The first byte of a key. Returns 0 when a signal interrupted the wait, -1 at end
// of input or on an error.
int first_byte(unsigned char* byte) {
    const int ready = poll_input(-1);
    if (ready <= 0) {
        return ready;
    }
    const ssize_t got = read(STDIN_FILENO, byte, 1);
    if (got == 1) {
        return 1;
    }
    return (got < 0 && (errno == EINTR || errno == EAGAIN)) ? 0 : -1;
}

long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The next byte of a key that has begun, if it comes in time. A signal in between (a
// resize) does not end the key: the wait goes on for the rest of the time.
bool follows(unsigned char* byte) {
    const long deadline = now_ms() + sequence_byte_ms;
    for (long left = sequence_byte_ms; left >= 0; left = deadline - now_ms()) {
        const int ready = poll_input(int(left));
        if (ready < 0) {
            return false;
        }
        if (ready > 0) {
            return read(STDIN_FILENO, byte, 1) == 1;
        }
    }
    return false;
}

// Parameter bytes 0x30-0x3F and intermediate bytes 0x20-0x2F, then one final byte
// 0x40-0x7E; `byte` holds the first of them.
void take_parameters_and_final(unsigned char byte) {
    while (byte >= 0x20 && byte <= 0x3F) {
        if (!follows(&byte)) {
            return;
        }
    }
}

// The rest of a control sequence after ESC [. The Linux console's function keys
// F1-F5 put one more '[' before their final letter (ESC [ [ A). Returns false for a
// terminal's answer to a query (ESC [ ? ...): no key sends one, and an answer that
// came too late for its query must not end the wait.
bool take_control_sequence() {
    unsigned char byte;
    if (!follows(&byte)) {
        return true;
    }
    if (byte == '[') {
        follows(&byte);
        return true;
    }
    take_parameters_and_final(byte);
    return byte != '?';
}

// The continuation bytes of a UTF-8 character whose first byte is `lead`.
void take_character(unsigned char lead) {
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    unsigned char byte;
    for (int i = 0; i < more && follows(&byte) && (byte & 0xC0) == 0x80; ++i) {
    }
}

// The rest of a key that began with ESC: a lone ESC is the Escape key; ESC [ starts a
// control sequence (cursor keys, F5 and up, xterm's modified keys), ESC O an SS3 one
// (F1-F4 and cursor keys in application mode, with modifiers as ESC O 5 P or
// ESC O 1 ; 5 P); ESC before any other key is that key with Alt: a character of
// any UTF-8 length, or ESC [ A for Alt with a cursor key. Returns false for a
// terminal's answer.
bool take_escape_sequence(bool after_alt) {
    unsigned char byte;
    if (!follows(&byte)) {
        return true;
    }
    if (byte == '[') {
        return take_control_sequence();
    }
    if (byte == 'O') {
        if (follows(&byte)) {
            take_parameters_and_final(byte);
        }
    } else if (byte == 0x1B && !after_alt) {
        take_escape_sequence(true);
    } else {
        take_character(byte);
    }
    return true;
}

// Reads one whole key from the terminal, so that nothing of it is left for the
// shell. The key's own bytes are parsed, rather than all pending input drained, so
// that what is typed ahead for the shell after the key stays for it. Returns false
// when a signal interrupted the wait before the key came, or what came was a
// terminal's answer; the terminal hanging up or failing counts as a key.
bool read_terminal_key() {
    unsigned char first;
    const int got = first_byte(&first);
    if (got <= 0) {
        return got < 0;
    }
    if (first == 0x1B) {
        return take_escape_sequence(false);
    }
    take_character(first);
    return true;
}

// A byte, the end of input or an error from a file or pipe all end a headless wait,
// so that scripts never hang.
void read_one_byte() {
    unsigned char byte;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
}

// With the window shown, a file or pipe on stdin ends the wait with a byte; its end
// does not, since a launcher starts the program with stdin at end of input, and the
// window then stays until a key in it or its close.
void wait_window_or_byte() {
    int fd = STDIN_FILENO;
    for (;;) {
        if (!monitor_window_wait_key(fd)) {
            return;
        }
        unsigned char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return;
        }
        if (got == 0 || errno != EINTR) {
            fd = -1;  // end of input: only the window is left
        }
    }
}

// What the window's wait watches while stdin is a terminal: one descriptor, an epoll
// set of the terminal (only while our job has it) and of a timer whose ticks make the
// wait look again at who has the terminal. bash's fg of a job running in the
// background gives it the terminal without any signal, so only looking tells.
struct Watch {
    int set = -1;
    int timer = -1;
    bool terminal = false;
};

void open_watch(Watch* watch) {
    watch->set = epoll_create1(EPOLL_CLOEXEC);
    watch->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const itimerspec every{{0, look_again_ms * 1000000L}, {0, look_again_ms * 1000000L}};
    epoll_event tick{EPOLLIN, {}};
    if (watch->set < 0 || watch->timer < 0 ||
        timerfd_settime(watch->timer, 0, &every, nullptr) != 0 ||
        epoll_ctl(watch->set, EPOLL_CTL_ADD, watch->timer, &tick) != 0) {
        close(watch->set);
        watch->set = -1;
    }
}

void close_watch(Watch* watch) {
    for (int fd : {watch->set, watch->timer}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The descriptor for the window's wait: the set, with the terminal in it or not as
// `foreground` says. Without a set, the terminal itself or nothing.
int watch_for(Watch* watch, bool foreground) {
    if (watch->set < 0) {
        return foreground ? STDIN_FILENO : -1;
    }
    if (foreground != watch->terminal) {
        epoll_event key{EPOLLIN, {}};
        epoll_ctl(watch->set, foreground ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, STDIN_FILENO, &key);
        watch->terminal = foreground;
    }
    uint64_t ticks;
    (void)!read(watch->timer, &ticks, sizeof ticks);
    return watch->set;
}

bool key_waiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// A key in the window, its close, or a key on the terminal while our job has it.
void wait_window_or_terminal_key() {
    Watch watch;
    open_watch(&watch);
    for (;;) {
        const bool foreground = job_has_terminal();
        if (foreground) {
            enter_raw_modes();
        }
        if (!monitor_window_wait_key(watch_for(&watch, foreground))) {
            break;
        }
        if (foreground && job_has_terminal() && key_waiting() && read_terminal_key()) {
            break;
        }
    }
    close_watch(&watch);
}

// Headless, a key from the terminal while our job has it; a background job has
// nothing to wait on and ends the wait at once, as at the end of input. Ctrl-Z and
// fg interrupt the read and come back here; Ctrl-Z and bg end the wait. A resize or
// a continue is let in only while the wait polls, so that each one, even one that
// came while the picture was drawn, draws it again before the next poll.
void wait_terminal_key() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGWINCH);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, &terminal.poll_mask);
    while (job_has_terminal()) {
        enter_raw_modes();
        terminal_display_follow();
        if (read_terminal_key()) {
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &terminal.poll_mask, nullptr);
}

// Shows the picture and waits for the key. On a terminal the raw modes go on before
// the picture is drawn, so that a key typed meanwhile waits unechoed.
void wait_for_key() {
    sigprocmask(SIG_BLOCK, nullptr, &terminal.poll_mask);
    if (!isatty(STDIN_FILENO)) {
        terminal_display_show();
        if (monitor_window_shown) {
            wait_window_or_byte();
        } else {
            read_one_byte();
        }
        return;
    }
    add_terminal_hooks();
    terminal.in_wait = 1;
    if (job_has_terminal()) {
        enter_raw_modes();
    }
    terminal_display_show();
    if (monitor_window_shown) {
        wait_window_or_terminal_key();
    } else {
        wait_terminal_key();
    }
    leave_raw_modes();
    terminal.in_wait = 0;
}

void take_screenshot() {
    const int error = machine_write_screenshot(machine.screenshot_path.c_str());
    if (machine.screenshot_error == 0) {
        machine.screenshot_error = error;
    }
}

}  // namespace

FileFailure machine_screenshot_failure() {
    return {machine.screenshot_path.c_str(), machine.screenshot_error};
}

void console_write(const char* text) {
    note_console_error(std::fputs(text, stdout) == EOF);
    note_console_error(std::fflush(stdout) == EOF);
}

int console_close() {
    note_console_error(std::fflush(stdout) == EOF);
    note_console_error(std::fclose(stdout) == EOF);
    return console_error;
}

void console_wait_key() {
    machine_note(EventKind::key_wait, 0, 0);
    if (machine_keeps_key_wait_screen) {
        machine_fill_screen_colours(machine.key_wait_screen);
    }
    if (machine_keeps_key_wait_planes) {
        machine_make_text_clear();
        std::memcpy(machine.key_wait_planes, machine.planes, sizeof machine.planes);
    }
    ++machine.key_waits;
    if (!machine.screenshot_path.empty()) {
        take_screenshot();
    }
    note_console_error(std::fflush(stdout) == EOF);
    if (machine.key_source == KeySource::terminal) {
        wait_for_key();
    }
}
