// The decode children. At picprep's start, before libvips or any thread, one small
// helper is forked; it waits on a socket for requests and forks a fresh child for each
// picture, so a child costs a fork of a small process rather than starting picprep
// and linking its libraries again. Each request brings the picture, how to fit it, its
// bounds and two pipes: the child's record goes through the first (the reason's length
// and text, then on success the picture's rectangle and the fitted linear-light
// floats), and the helper writes the child's ending through the second once it has
// reaped it. The child's address space is limited before it starts libvips; its
// standard input and error are /dev/null, so the format libraries' own chatter never
// reaches the terminal and the reason is the one message. The helper ends a child
// past its time limit with SIGKILL (it alone can wait for it, so the pid cannot have
// been taken by another process); the helper ends with picprep, and each child with
// the helper.
#include "picprep/bounded_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "picprep/reading.h"

namespace {

constexpr int default_seconds = 60;
constexpr int most_seconds = 86400;
constexpr uint64_t mebibyte = uint64_t(1) << 20;
constexpr uint64_t most_default_memory = uint64_t(8) << 30;
// Below this no decode starts at all: the libraries alone take most of it.
constexpr uint64_t least_memory = uint64_t(256) << 20;
constexpr size_t fitted_floats = size_t(fitted_width) * fitted_height * 3;
constexpr const char* out_of_memory_reason = "Out of memory";
// The longest request: a path longer than the system's own cannot be opened anyway.
constexpr size_t most_path = 65536;
// The parent waits this much past a decode's limit before it stops waiting for the
// helper's word: the helper, not the parent, ends a child that is too slow.
constexpr int helper_grace_seconds = 5;

// AddressSanitizer reserves terabytes of address space for its shadow: a child of a
// sanitized build goes without the limit (the time limit still holds).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICPREP_SHADOW_MEMORY
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PICPREP_SHADOW_MEMORY
#endif

// What picprep asks of the helper, followed in the same message by the path.
struct Request {
    int32_t fit = 0;
    uint32_t background = 0;
    uint64_t memory = 0;
    int32_t seconds = 0;
};

// How a child ended, as the helper saw it when it reaped it.
struct Ending {
    int32_t status = 0;
    int32_t too_slow = 0;
};

// A child the helper has started and not yet reaped.
struct Running {
    pid_t pid = 0;
    int ending_fd = -1;
    double end = 0;
    bool too_slow = false;
};

// picprep's end of the helper's socket, and the helper; -1 until the helper runs.
int helper_socket = -1;
pid_t helper_pid = -1;

// A number from the environment within 1 and `most`; 0 when unset or not such a number.
uint64_t setting(const char* name, uint64_t most) {
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 1 && value <= most ? value : 0;
}

bool write_all(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t done = write(fd, at, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        at += done;
        size -= size_t(done);
    }
    return true;
}

void send_reason(const char* reason) {
    const uint32_t length = uint32_t(std::strlen(reason));
    write_all(STDOUT_FILENO, &length, sizeof length);
    write_all(STDOUT_FILENO, reason, length);
}

// An allocation that fails in the child ends it with that reason.
[[noreturn]] void child_out_of_memory() {
    send_reason(out_of_memory_reason);
    _exit(1);
}

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Everything the child writes until it closes the pipe; false when the time, up to
// `end`, runs out.
bool read_record(int fd, double end, std::vector<char>* record) {
    char block[65536];
    for (;;) {
        const double left = end - seconds_now();
        if (left <= 0) {
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(std::min(left * 1000 + 1, 1e9)));
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;
        }
        record->insert(record->end(), block, block + got);
    }
}

// The record's reason, and the picture when the reason is empty; false when the record
// is incomplete.
bool parse_record(const std::vector<char>& record, std::string* reason, FittedPicture* out) {
    uint32_t length = 0;
    if (record.size() < sizeof length) {
        return false;
    }
    std::memcpy(&length, record.data(), sizeof length);
    if (record.size() - sizeof length < length) {
        return false;
    }
    reason->assign(record.data() + sizeof length, length);
    if (!reason->empty()) {
        return true;
    }
    const size_t at = sizeof length + length;
    int32_t rectangle[4];
    const size_t floats = fitted_floats * sizeof(float);
    if (record.size() != at + sizeof rectangle + floats) {
        return false;
    }
    std::memcpy(rectangle, record.data() + at, sizeof rectangle);
    out->picture = {rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    out->linear.resize(fitted_floats);
    std::memcpy(out->linear.data(), record.data() + at + sizeof rectangle, floats);
    return true;
}

// Why a child that left no complete record ended. An allocation that fails in glib or
// a C++ library without its own handling aborts; the kernel's OOM killer sends SIGKILL.
std::string ending_reason(int status, bool* out_of_memory) {
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGKILL)) {
        *out_of_memory = true;
        return out_of_memory_reason;
    }
    if (WIFSIGNALED(status)) {
        return std::string("the decode failed: ") + strsignal(WTERMSIG(status));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "the decode could not be started"
                                                           : "the decode ended without a picture";
}

// Sends the request with the write ends of the record's and the ending's pipes; false
// when the helper is gone.
bool send_request(const Request& request, const std::string& path, int record_fd, int ending_fd) {
    iovec parts[2] = {{const_cast<Request*>(&request), sizeof request},
                      {const_cast<char*>(path.data()), path.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int both[2] = {record_fd, ending_fd};
    std::memcpy(CMSG_DATA(passed), both, sizeof both);
    for (;;) {
        const ssize_t sent = sendmsg(helper_socket, &message, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            return sent == ssize_t(sizeof request + path.size());
        }
    }
}

// The helper's side: one request and its two descriptors; false when picprep has
// closed its end (it has ended) or sent no such request.
bool receive_request(int socket, Request* request, std::string* path, int* record_fd,
                     int* ending_fd) {
    static char body[sizeof(Request) + most_path];
    iovec part{body, sizeof body};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    const cmsghdr* passed = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (passed == nullptr || passed->cmsg_level != SOL_SOCKET || passed->cmsg_type != SCM_RIGHTS ||
        passed->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
        return false;
    }
    int both[2];
    std::memcpy(both, CMSG_DATA(passed), sizeof both);
    *record_fd = both[0];
    *ending_fd = both[1];
    if (size_t(got) < sizeof *request || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        close(both[0]);
        close(both[1]);
        return false;
    }
    std::memcpy(request, body, sizeof *request);
    path->assign(body + sizeof *request, size_t(got) - sizeof *request);
    return true;
}

// The child, from the helper's fork to its end: its record's pipe as standard output
// and no other descriptor, picprep's signal mask, its address space limited, then
// libvips, the decode and the record. A child whose helper has ended (with picprep)
// is ended too, rather than left hanging on a FIFO.
[[noreturn]] void run_child(const Request& request, const std::string& path, int record_fd,
                            pid_t helper, const sigset_t& mask) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != helper) {
        _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    dup2(record_fd, STDOUT_FILENO);
    close_range(3, ~0U, 0);
#ifndef PICPREP_SHADOW_MEMORY
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(request.memory));
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    std::set_new_handler(child_out_of_memory);
    if (!start_reading("picprep", 1)) {
        send_reason("libvips cannot be started");
        std::exit(1);
    }
    FittedPicture fitted;
    const std::string reason =
        fit_picture_file(path, Fit(request.fit), request.background, &fitted);
    send_reason(reason.c_str());
    if (reason.empty()) {
        const int32_t rectangle[4] = {fitted.picture.left, fitted.picture.top, fitted.picture.width,
                                      fitted.picture.height};
        if (fitted.linear.size() != fitted_floats ||
            !write_all(STDOUT_FILENO, rectangle, sizeof rectangle) ||
            !write_all(STDOUT_FILENO, fitted.linear.data(), fitted_floats * sizeof(float))) {
            std::exit(1);
        }
    }
    // A whole exit, as a process of its own would make: a leak checker sees the
    // decode's memory.
    std::exit(0);
}

// Writes a child's ending back to picprep and lets go of its pipe.
void send_ending(int ending_fd, int status, bool too_slow) {
    const Ending ending{status, too_slow ? 1 : 0};
    write_all(ending_fd, &ending, sizeof ending);
    close(ending_fd);
}

// Starts a child for the next request, which the helper then times and reaps; false
// when picprep has ended.
bool take_request(int socket, const sigset_t& mask, std::vector<Running>* running) {
    Request request;
    std::string path;
    int record_fd = -1, ending_fd = -1;
    if (!receive_request(socket, &request, &path, &record_fd, &ending_fd)) {
        return false;
    }
    const pid_t helper = getpid();
    const pid_t child = fork();
    if (child == 0) {
        run_child(request, path, record_fd, helper, mask);
    }
    close(record_fd);
    if (child < 0) {
        send_ending(ending_fd, W_EXITCODE(127, 0), false);
        return true;
    }
    running->push_back({child, ending_fd, seconds_now() + request.seconds, false});
    return true;
}

void reap_children(std::vector<Running>* running) {
    int status = 0;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        const auto found = std::find_if(running->begin(), running->end(),
                                        [pid](const Running& r) { return r.pid == pid; });
        if (found != running->end()) {
            send_ending(found->ending_fd, status, found->too_slow);
            running->erase(found);
        }
    }
}

// Ends the children past their time; returns the milliseconds until the next one's
// time is up, -1 when none is timed.
int end_slow_children(std::vector<Running>* running) {
    const double now = seconds_now();
    double next = -1;
    for (Running& r : *running) {
        if (!r.too_slow && now >= r.end) {
            kill(r.pid, SIGKILL);
            r.too_slow = true;
        }
        if (!r.too_slow && (next < 0 || r.end - now < next)) {
            next = r.end - now;
        }
    }
    return next < 0 ? -1 : int(std::min(next * 1000 + 1, 1e9));
}

// The helper's whole run: requests in, children out, each child's ending written back
// once it is reaped. Its standard descriptors are /dev/null and it holds no other
// than its socket and its children's ending pipes, so it keeps no output of picprep
// open; it ends when picprep closes its socket, and with picprep.
[[noreturn]] void run_helper(int socket, pid_t parent, const sigset_t& mask) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);
    }
    // A picprep started with SIGCHLD ignored would leave its children reaped unseen.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
        dup2(null, fd);
    }
    if (socket > 3) {
        close_range(3, unsigned(socket) - 1, 0);
    }
    close_range(unsigned(socket) + 1, ~0U, 0);
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    sigprocmask(SIG_BLOCK, &children, nullptr);
    const int reaped = signalfd(-1, &children, SFD_CLOEXEC);
    std::vector<Running> running;
    int wait_ms = -1;
    while (reaped >= 0) {
        pollfd waits[2] = {{socket, POLLIN, 0}, {reaped, POLLIN, 0}};
        if (poll(waits, 2, wait_ms) < 0 && errno != EINTR) {
            break;
        }
        if (waits[1].revents != 0) {
            signalfd_siginfo info;
            if (read(reaped, &info, sizeof info) < 0 && errno != EINTR && errno != EAGAIN) {
                break;
            }
            reap_children(&running);
        }
        if (waits[0].revents != 0 && !take_request(socket, mask, &running)) {
            break;
        }
        wait_ms = end_slow_children(&running);
    }
    for (const Running& r : running) {
        kill(r.pid, SIGKILL);
    }
    _exit(0);
}

}  // namespace

int decode_seconds() {
    const uint64_t seconds = setting("PICPREP_TIME_LIMIT", most_seconds);
    return seconds != 0 ? int(seconds) : default_seconds;
}

uint64_t decode_memory() {
    const uint64_t mebibytes = setting("PICPREP_MEMORY_LIMIT", uint64_t(1) << 30);
    if (mebibytes != 0) {
        return std::max(least_memory, mebibytes * mebibyte);
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const uint64_t half = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) / 2 : 0;
    return std::clamp(half, least_memory, most_default_memory);
}

bool start_decode_helper() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    const pid_t parent = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
        close(ends[0]);
        run_helper(ends[1], parent, mask);
    }
    const int error = errno;
    close(ends[1]);
    if (helper < 0) {
        close(ends[0]);
        errno = error;
        return false;
    }
    helper_socket = ends[0];
    helper_pid = helper;
    return true;
}

void stop_decode_helper() {
    if (helper_socket < 0) {
        return;
    }
    close(helper_socket);
    helper_socket = -1;
    while (waitpid(helper_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string fit_picture_bounded(const std::string& path, Fit fit, uint32_t background,
                                const DecodeBounds& bounds, FittedPicture* out,
                                bool* out_of_memory) {
    *out_of_memory = false;
    if (path.size() > most_path) {
        return std::strerror(ENAMETOOLONG);
    }
    int record_pipe[2], ending_pipe[2];
    if (pipe2(record_pipe, O_CLOEXEC) != 0) {
        return std::strerror(errno);
    }
    if (pipe2(ending_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close(record_pipe[0]);
        close(record_pipe[1]);
        return std::strerror(error);
    }
    const Request request{int32_t(fit), background, bounds.memory, bounds.seconds};
    const bool sent =
        helper_socket >= 0 && send_request(request, path, record_pipe[1], ending_pipe[1]);
    close(record_pipe[1]);
    close(ending_pipe[1]);
    std::vector<char> record, ending_bytes;
    const double end = seconds_now() + bounds.seconds + helper_grace_seconds;
    const bool in_time = sent && read_record(record_pipe[0], end, &record) &&
                         read_record(ending_pipe[0], end, &ending_bytes);
    close(record_pipe[0]);
    close(ending_pipe[0]);
    if (!sent) {
        return "the decode could not be started";
    }
    // A helper that ended unasked leaves no ending: the child ended with it.
    Ending ending{};
    if (ending_bytes.size() == sizeof ending) {
        std::memcpy(&ending, ending_bytes.data(), sizeof ending);
    }
    if (!in_time || ending.too_slow != 0) {
        return "too slow to decode: over " + std::to_string(bounds.seconds) + " s";
    }
    std::string reason;
    if (!parse_record(record, &reason, out)) {
        return ending_reason(ending.status, out_of_memory);
    }
    *out_of_memory =
        reason.find(out_of_memory_reason) == 0 || reason.find("out of memory") != std::string::npos;
    return reason;
}
