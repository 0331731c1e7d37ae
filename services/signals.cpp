// The handlers for the signals that end or stop the program. A signal whose default
// action ends the process runs the cleanup hooks and then ends the process as the
// signal itself would, so the shell sees status 128 + n (and a core where the signal
// leaves one); SIGTSTP runs the stop hooks and then really stops, and SIGCONT runs
// the resume hooks. A signal the program was started with ignored stays ignored
// (nohup, or a background job of a shell without job control), and one that already
// has a handler keeps it (a fuzzer's time-out alarm, a sanitizer's fault report): only
// signals still at their default action are taken over. SIGXFSZ is left out:
// the file replacement ignores it, so that a file-size limit is a failed write the
// program reports rather than an end.
#include "services/signals.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int max_hooks = 16;
// Every signal whose default action ends the process, but for SIGXFSZ and the
// real-time signals (SIGRTMIN to SIGRTMAX, added at run time): those sent by others,
// and those of a fault in the program itself.
constexpr int fatal_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGIO,   SIGSTKFLT,
                                 SIGSEGV, SIGBUS,    SIGABRT, SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};
// A stack overflow leaves no stack to run the SIGSEGV handler on: the handlers run on
// a stack of their own.
constexpr size_t handler_stack_size = 64 * 1024;

// Hooks are written before their count is raised, so a handler only ever sees hooks
// that are complete.
void (*exit_hooks[max_hooks])();
std::atomic<bool> exit_hook_ran[max_hooks];
std::atomic<int> exit_hook_count{0};

void (*stop_hooks[max_hooks])();
void (*resume_hooks[max_hooks])();
std::atomic<int> stop_hook_count{0};

alignas(16) char handler_stack[handler_stack_size];
bool handlers_installed = false;

// A copy from a mapped file that meets pages the file's shrinking took away gets
// SIGBUS: while `bus_error_return` is set, the handler jumps back there, with the
// signal mask the copy ran under kept for it to restore, instead of ending the run.
std::atomic<sigjmp_buf*> bus_error_return{nullptr};
sigset_t bus_error_mask;

void on_fatal_signal(int sig);
void on_bus_error(int sig, siginfo_t* info, void* context);
void on_stop_signal(int sig);
void on_continue_signal(int sig);

template <typename Each>
void for_each_fatal_signal(Each each) {
    for (int sig : fatal_signals) {
        each(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        each(sig);
    }
}

// Every handler runs with all the signals handled here blocked, so that no hook is
// interrupted by another hook.
struct sigaction handling_action() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for_each_fatal_signal([&](int blocked) { sigaddset(&action.sa_mask, blocked); });
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    return action;
}

bool at_default(int sig) {
    struct sigaction action {};
    return sigaction(sig, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
           action.sa_handler == SIG_DFL;
}

// `only_default`: unless the signal is still at its default action.
void install(int sig, void (*handler)(int), bool only_default) {
    if (only_default && !at_default(sig)) {
        return;
    }
    struct sigaction action = handling_action();
    action.sa_handler = handler;
    sigaction(sig, &action, nullptr);
}

// SIGBUS's handler is told the interrupted code's signal mask, so that a copy from
// a mapped file can go on under it. Taken only from the default action. True when
// the handler is this one, now or before.
bool install_bus_error_handler() {
    struct sigaction action {};
    if (sigaction(SIGBUS, nullptr, &action) != 0) {
        return false;
    }
    if ((action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_bus_error) {
        return true;
    }
    if (action.sa_handler != SIG_DFL || (action.sa_flags & SA_SIGINFO)) {
        return false;
    }
    action = handling_action();
    action.sa_sigaction = on_bus_error;
    action.sa_flags |= SA_SIGINFO;
    return sigaction(SIGBUS, &action, nullptr) == 0;
}

// The handlers' own stack, unless one is set already (a sanitizer sets its own).
void give_handlers_a_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own{};
        own.ss_sp = handler_stack;
        own.ss_size = sizeof handler_stack;
        sigaltstack(&own, nullptr);
    }
}

void install_handlers() {
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    give_handlers_a_stack();
    for_each_fatal_signal([](int sig) {
        if (sig == SIGBUS) {
            install_bus_error_handler();
        } else {
            install(sig, on_fatal_signal, true);
        }
    });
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

void on_bus_error(int sig, siginfo_t*, void* context) {
    if (sigjmp_buf* copy = bus_error_return.load()) {
        bus_error_mask = static_cast<ucontext_t*>(context)->uc_sigmask;
        siglongjmp(*copy, 1);
    }
    on_fatal_signal(sig);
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

bool machine_catch_bus_errors() {
    return install_bus_error_handler();
}

bool machine_copy_from_mapping(void* to, const void* from, size_t count) {
    sigjmp_buf copy;
    // Without the signal mask: saving it is a call to the system at every copy.
    if (sigsetjmp(copy, 0) != 0) {
        bus_error_return.store(nullptr);
        sigprocmask(SIG_SETMASK, &bus_error_mask, nullptr);
        return false;
    }
    bus_error_return.store(&copy);
    std::memcpy(to, from, count);
    bus_error_return.store(nullptr);
    return true;
}
