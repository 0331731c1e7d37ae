// The decode child: picprep itself, started again through /proc/self/exe with the
// picture and how to fit it, its address space limited before the start. It writes
// one record to its standard output, a pipe to the parent: the reason's length and
// text, then on success the picture's rectangle and the fitted linear-light floats.
// Its standard input and error are /dev/null: the format libraries' own chatter
// never reaches the terminal, and the reason is the one message. The parent reads the
// record within the time limit and ends the child with SIGKILL past it.
#include "picprep/bounded_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

constexpr const char* child_option = "--decode-child";
constexpr int default_seconds = 60;
constexpr int most_seconds = 86400;
constexpr uint64_t mebibyte = uint64_t(1) << 20;
constexpr uint64_t most_default_memory = uint64_t(8) << 30;
// Below this no decode starts at all: the libraries alone take most of it.
constexpr uint64_t least_memory = uint64_t(256) << 20;
constexpr size_t fitted_floats = size_t(fitted_width) * fitted_height * 3;
constexpr const char* out_of_memory_reason = "Out of memory";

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

// The child's descriptors and limit, between fork and exec (only calls that are safe
// there): the pipe as standard output, /dev/null as standard input and error. A child
// whose parent ends (killed, say) is ended too, rather than left hanging on a FIFO.
[[noreturn]] void start_child(int pipe_out, uint64_t memory, pid_t parent, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    dup2(pipe_out, STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
    }
#ifndef PICPREP_SHADOW_MEMORY
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(memory));
        setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)memory;
#endif
    execv("/proc/self/exe", argv);
    _exit(127);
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

// True when the child, its pipe closed, ends before `end`; it is left to be reaped.
// A decoder that closed its output and went on is ended like one that is too slow.
bool ended_in_time(pid_t child, double end) {
    const timespec pause{0, 1000000};
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;  // no such child to wait for: waitpid says so next
        }
        if (info.si_pid == child) {
            return true;
        }
        if (seconds_now() >= end) {
            return false;
        }
        nanosleep(&pause, nullptr);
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

std::string fit_picture_bounded(const std::string& path, Fit fit, uint32_t background,
                                const DecodeBounds& bounds, FittedPicture* out,
                                bool* out_of_memory) {
    *out_of_memory = false;
    std::string fit_text = std::to_string(int(fit)), colour = std::to_string(background);
    std::string program = "picprep", option = child_option, picture = path;
    char* argv[] = {program.data(), option.data(),  fit_text.data(),
                    colour.data(),  picture.data(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::strerror(errno);
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        start_child(fds[1], bounds.memory, parent, argv);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return std::strerror(errno);
    }
    std::vector<char> record;
    const double end = seconds_now() + bounds.seconds;
    const bool in_time = read_record(fds[0], end, &record) && ended_in_time(child, end);
    close(fds[0]);
    int status = 0;
    if (!in_time) {
        kill(child, SIGKILL);
    }
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!in_time) {
        return "too slow to decode: over " + std::to_string(bounds.seconds) + " s";
    }
    std::string reason;
    if (!parse_record(record, &reason, out)) {
        return ending_reason(status, out_of_memory);
    }
    *out_of_memory =
        reason.find(out_of_memory_reason) == 0 || reason.find("out of memory") != std::string::npos;
    return reason;
}

bool is_decode_child(int argc, char** argv) {
    return argc == 5 && std::strcmp(argv[1], child_option) == 0;
}

int decode_child_main(int, char** argv) {
    std::set_new_handler(child_out_of_memory);
    if (!start_reading(argv[0], 1)) {
        send_reason("libvips cannot be started");
        return 1;
    }
    FittedPicture fitted;
    const std::string reason = fit_picture_file(
        argv[4], Fit(std::atoi(argv[2])), uint32_t(std::strtoul(argv[3], nullptr, 10)), &fitted);
    send_reason(reason.c_str());
    if (reason.empty()) {
        const int32_t rectangle[4] = {fitted.picture.left, fitted.picture.top, fitted.picture.width,
                                      fitted.picture.height};
        if (fitted.linear.size() != fitted_floats ||
            !write_all(STDOUT_FILENO, rectangle, sizeof rectangle) ||
            !write_all(STDOUT_FILENO, fitted.linear.data(), fitted_floats * sizeof(float))) {
            return 1;
        }
    }
    return 0;
}
