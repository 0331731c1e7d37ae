// The handlers for the signals that end or stop the program. A fatal signal runs the
// cleanup hooks and then ends the process as the signal itself would, so the shell
// sees status 128 + n; SIGTSTP runs the stop hooks and then really stops, and SIGCONT
// runs the resume hooks. A signal the program was started with ignored stays ignored
// (nohup, or a background job of a shell without job control).
#include "services/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int max_hooks = 16;
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Hooks are written before their count is raised, so a handler only ever sees hooks
// that are complete.
void (*exit_hooks[max_hooks])();
std::atomic<bool> exit_hook_ran[max_hooks];
std::atomic<int> exit_hook_count{0};

void (*stop_hooks[max_hooks])();
void (*resume_hooks[max_hooks])();
std::atomic<int> stop_hook_count{0};

bool handlers_installed = false;

void on_fatal_signal(int sig);
void on_stop_signal(int sig);
void on_continue_signal(int sig);

// Every handler runs with all the signals handled here blocked, so that no hook is
// interrupted by another hook.
void install(int sig, void (*handler)(int), bool keep_ignored) {
    struct sigaction action {};
    if (keep_ignored && sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        return;
    }
    action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int blocked : fatal_signals) {
        sigaddset(&action.sa_mask, blocked);
    }
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void install_handlers() {
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    for (int sig : fatal_signals) {
        install(sig, on_fatal_signal, true);
    }
    install(SIGTSTP, on_stop_signal, true);
    install(SIGCONT, on_continue_signal, false);
}

// Delivers `sig` with its default action now, from inside its own handler.
void raise_default(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void run_resume_hooks() {
    const int count = stop_hook_count.load();
    for (int i = 0; i < count; ++i) {
        resume_hooks[i]();
    }
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    machine_run_exit_hooks();
    raise_default(sig);
    // Only reached if the default action did not end the process.
    errno = saved_errno;
    _exit(128 + sig);
}

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    for (int i = stop_hook_count.load() - 1; i >= 0; --i) {
        stop_hooks[i]();
    }
    raise_default(sig);
    // Running again. SIGCONT is blocked here, so its handler runs the resume hooks as
    // soon as this one returns; in an orphaned process group the kernel discards the
    // stop and no SIGCONT comes, so the hooks run here instead.
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT)) {
        run_resume_hooks();
    }
    install(SIGTSTP, on_stop_signal, false);
    errno = saved_errno;
}

void on_continue_signal(int) {
    const int saved_errno = errno;
    run_resume_hooks();
    errno = saved_errno;
}

}  // namespace

void machine_at_fatal_signal(void (*cleanup)()) {
    const int count = exit_hook_count.load();
    if (count == max_hooks) {
        return;
    }
    exit_hooks[count] = cleanup;
    exit_hook_ran[count].store(false);
    exit_hook_count.store(count + 1);
    install_handlers();
}

void machine_at_stop_signal(void (*stop)(), void (*resume)()) {
    const int count = stop_hook_count.load();
    if (count == max_hooks) {
        return;
    }
    stop_hooks[count] = stop;
    resume_hooks[count] = resume;
    stop_hook_count.store(count + 1);
    install_handlers();
}

void machine_run_exit_hooks() {
    for (int i = exit_hook_count.load() - 1; i >= 0; --i) {
        if (!exit_hook_ran[i].exchange(true)) {
            exit_hooks[i]();
        }
    }
}
