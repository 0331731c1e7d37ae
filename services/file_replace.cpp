// Replacing a file on the host safely. The name is walked one symbolic link at a
// time from an open directory, as the kernel walks it for a plain create, so that a
// link planted by another user in a shared directory can be refused even where the
// kernel's own protection is switched off, and so that a name as long as a plain
// create accepts always works: nothing is ever built as a longer path. The new
// contents go into a temporary file in the target's directory; it is unnamed where
// the file system allows (nothing is left even by SIGKILL), otherwise it has a random
// name that is removed on every failure and on the signals that end the program.
#include "services/file_replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "machine/system_error.h"
#include "services/file_target.h"
#include "services/signals.h"

namespace {

// The kernel's limit on the links one lookup follows.
constexpr int max_links = 40;
// Permission bits only: a replaced file never carries setuid, setgid or sticky.
constexpr mode_t permission_bits = 0777;
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
constexpr int name_attempts = 100;
// Returned by the unnamed temporary file when it cannot be given a name here.
constexpr int cannot_link = -1;

// Where a name leads: the directory holding its last component, and what that
// component is now.
struct Target {
    int directory = -1;  // an O_PATH descriptor
    std::string name;
    bool exists = false;
    struct stat status {};
    bool kernel_link = false;  // a /proc link to an open file, followed by the kernel
};

struct Temporary {
    int fd = -1;
    bool named = false;
    char name[24] = {};
};

// The named temporary file that a fatal signal must remove. Changed only with those
// signals blocked, so the handler sees either no file or a complete name.
int cleanup_directory = -1;
char cleanup_name[sizeof Temporary::name];
volatile sig_atomic_t cleanup_armed = 0;
bool cleanup_hooked = false;

void remove_on_signal() {
    if (cleanup_armed) {
        unlinkat(cleanup_directory, cleanup_name, 0);
    }
}

void block_fatal_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatal_signals) {
        sigaddset(&set, sig);
    }
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void arm_cleanup(int directory, const Temporary& temporary) {
    if (!cleanup_hooked) {
        cleanup_hooked = true;
        machine_at_fatal_signal(remove_on_signal);
    }
    cleanup_directory = directory;
    for (size_t i = 0; i < sizeof cleanup_name; ++i) {
        cleanup_name[i] = temporary.name[i];
    }
    cleanup_armed = 1;
}

// A fresh random name, ".tmp" and 12 letters or digits.
void choose_name(char* name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    unsigned char random[12];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long seed = unsigned(now.tv_nsec) ^ (unsigned(getpid()) << 16) ^ ++counter;
        for (unsigned char& byte : random) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = (unsigned char)(seed >> 56);
        }
    }
    std::snprintf(name, sizeof Temporary::name, ".tmp");
    for (size_t i = 0; i < sizeof random; ++i) {
        name[4 + i] = letters[random[i] % (sizeof letters - 1)];
    }
    name[4 + sizeof random] = '\0';
}

// Puts a random name in the directory with `make`, which returns 0 or an error
// number; a name already taken is tried again with another. The name is armed for
// the signal cleanup in the same step, with the signals held off.
template <typename Make>
int place_named(int directory, Temporary* temporary, Make make) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        choose_name(temporary->name);
        block_fatal_signals(true);
        const int error = make(temporary->name);
        if (error == 0) {
            temporary->named = true;
            arm_cleanup(directory, *temporary);
        }
        block_fatal_signals(false);
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

void remove_temporary(int directory, Temporary* temporary) {
    if (temporary->named) {
        block_fatal_signals(true);
        unlinkat(directory, temporary->name, 0);
        cleanup_armed = 0;
        block_fatal_signals(false);
        temporary->named = false;
    }
}

int create_temporary(int directory, TemporaryFile kind, Temporary* temporary) {
    if (kind == TemporaryFile::best) {
        temporary->fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (temporary->fd >= 0) {
            return 0;
        }
        // Only a file system (or kernel) without unnamed files falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            return failed_call_error();
        }
    }
    return place_named(directory, temporary, [&](const char* name) {
        temporary->fd =
            openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return temporary->fd >= 0 ? 0 : failed_call_error();
    });
}

// Links the complete unnamed file into the directory under a temporary name, for the
// rename that puts it in place (a link cannot replace a name). AT_EMPTY_PATH needs a
// privilege; the /proc path works for everyone where /proc is mounted.
int name_unnamed(int directory, Temporary* temporary) {
    char proc_path[32];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", temporary->fd);
    const int error = place_named(directory, temporary, [&](const char* name) {
        if (linkat(temporary->fd, "", directory, name, AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, proc_path, directory, name, AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        return failed_call_error();
    });
    return error == ENOENT || error == EPERM ? cannot_link : error;
}

int rename_into_place(const Target& target, Temporary* temporary) {
    block_fatal_signals(true);
    const int error =
        renameat(target.directory, temporary->name, target.directory, target.name.c_str()) == 0
            ? 0
            : failed_call_error();
    if (error == 0) {
        temporary->named = false;
        cleanup_armed = 0;
    }
    block_fatal_signals(false);
    return error;
}

// A new file keeps the mode the kernel gave the temporary file, which was created as
// a plain create of the name would be (0666 less the umask, or the directory's
// default ACL). A replaced file of this process's own keeps its permission bits. A
// replaced file of another user's (which this process may write) becomes this
// process's own, as a plain create would make it; group and others get only what
// both that create and the old file gave them, since a truncate would have kept the
// old file's bits for them.
int set_mode(int fd, const Target& target) {
    if (!target.exists) {
        return 0;
    }
    mode_t mode = target.status.st_mode & permission_bits;
    if (target.status.st_uid != geteuid()) {
        struct stat created {};
        if (fstat(fd, &created) != 0) {
            return failed_call_error();
        }
        mode = created.st_mode & (0600 | mode) & permission_bits;
    }
    return fchmod(fd, mode) == 0 ? 0 : failed_call_error();
}

// Puts the contents out and flushes them, synced to the disk when asked.
int put_contents(std::FILE* file, FileContents write, void* context, bool sync) {
    int error = write(file, context);
    if (error == 0 && std::fflush(file) != 0) {
        error = failed_call_error();
    }
    if (error == 0 && sync && fsync(fileno(file)) != 0) {
        error = failed_call_error();
    }
    return error;
}

// Closes the stream; its failure counts only when nothing failed before.
int close_stream(std::FILE* file, int error) {
    if (std::fclose(file) != 0 && error == 0) {
        return failed_call_error();
    }
    return error;
}

// A sticky, world-writable directory such as /tmp, where every user makes files.
bool shared_directory(const struct stat& directory) {
    return (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

int replace_regular(const Target& target, FileContents write, void* context, TemporaryFile kind) {
    // A file that may not be written must not be replaced by a rename either.
    if (target.exists && faccessat(target.directory, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return failed_call_error();
    }
    Temporary temporary;
    int error = create_temporary(target.directory, kind, &temporary);
    if (error != 0) {
        return error;
    }
    error = set_mode(temporary.fd, target);
    std::FILE* file = error == 0 ? fdopen(temporary.fd, "wb") : nullptr;
    if (file == nullptr) {
        error = error != 0 ? error : failed_call_error();
        close(temporary.fd);
        remove_temporary(target.directory, &temporary);
        return error;
    }
    error = put_contents(file, write, context, true);
    if (error == 0 && !temporary.named) {
        error = name_unnamed(target.directory, &temporary);
    }
    error = close_stream(file, error);
    if (error == 0) {
        error = rename_into_place(target, &temporary);
    }
    remove_temporary(target.directory, &temporary);
    return error;
}

// The kernel's protected-FIFO rule: in a sticky, world-writable directory a FIFO is
// opened only when it belongs to this process's user or to the directory's owner;
// otherwise another user's reader would take what is written.
int may_open_fifo(int directory, const struct stat& fifo) {
    struct stat status {};
    if (fstat(directory, &status) != 0) {
        return failed_call_error();
    }
    if (shared_directory(status) && fifo.st_uid != geteuid() && fifo.st_uid != status.st_uid) {
        return EACCES;
    }
    return 0;
}

// A device, a pipe or a directory is opened as a plain create opens it, which also
// gives a directory its "Is a directory". A FIFO is checked before the open and again
// on what the open reached, so that one put in place meanwhile gets nothing either.
int write_directly(const Target& target, FileContents write, void* context) {
    if (S_ISFIFO(target.status.st_mode) && !target.kernel_link) {
        if (const int refused = may_open_fifo(target.directory, target.status)) {
            return refused;
        }
    }
    const int follow = target.kernel_link ? 0 : O_NOFOLLOW;
    const int fd = openat(target.directory, target.name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | follow, 0666);
    if (fd < 0) {
        return failed_call_error();
    }
    struct stat opened {};
    if (!target.kernel_link && fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode)) {
        if (const int refused = may_open_fifo(target.directory, opened)) {
            close(fd);
            return refused;
        }
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = failed_call_error();
        close(fd);
        return error;
    }
    return close_stream(file, put_contents(file, write, context, false));
}

// Opens the directory part of `path` (relative to `at`) and keeps its last
// component; a name ending in '/' stands for the directory itself.
int open_directory(int at, const std::string& path, Target* target) {
    const std::string::size_type slash = path.rfind('/');
    std::string directory = ".";
    target->name = path;
    if (slash != std::string::npos) {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        target->name = path.substr(slash + 1);
    }
    if (target->name.empty()) {
        target->name = ".";
    }
    target->directory = openat(at, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return target->directory >= 0 ? 0 : failed_call_error();
}

// The kernel's protected-symlink rule: in a sticky, world-writable directory (such
// as /tmp) a link is followed only when it belongs to this process's user or to the
// directory's owner; otherwise another user could steer the write.
int may_follow(const Target& link) {
    struct stat directory {};
    if (fstat(link.directory, &directory) != 0) {
        return failed_call_error();
    }
    if (shared_directory(directory) && link.status.st_uid != geteuid() &&
        link.status.st_uid != directory.st_uid) {
        return EACCES;
    }
    return 0;
}

// The links of /proc/PID/fd lead to an open file itself, which may have no name at
// all (a pipe): the kernel follows those.
bool in_proc(int directory) {
    struct statfs system {};
    return fstatfs(directory, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// Walks `path` to the file a plain create would reach, one link at a time. A missing
// last component is a new file, as it is for a plain create through a dangling link.
int find_target(const char* path, Target* target) {
    if (path[0] == '\0') {
        return ENOENT;
    }
    std::string current = path;
    int at = AT_FDCWD;
    for (int links = 0;; ++links) {
        const int error = open_directory(at, current, target);
        if (at != AT_FDCWD) {
            close(at);
        }
        if (error != 0) {
            return error;
        }
        if (fstatat(target->directory, target->name.c_str(), &target->status,
                    AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : failed_call_error();
        }
        target->exists = true;
        if (!S_ISLNK(target->status.st_mode)) {
            return 0;
        }
        if (links == max_links) {
            return ELOOP;
        }
        if (const int refused = may_follow(*target)) {
            return refused;
        }
        if (in_proc(target->directory)) {
            target->kernel_link = true;
            return 0;
        }
        char text[PATH_MAX];
        const ssize_t length =
            readlinkat(target->directory, target->name.c_str(), text, sizeof text);
        if (length < 0) {
            return failed_call_error();
        }
        if (size_t(length) == sizeof text) {
            return ENAMETOOLONG;
        }
        current.assign(text, size_t(length));
        at = target->directory;
        target->directory = -1;
        target->exists = false;
    }
}

}  // namespace

int replace_file(const char* path, FileContents write, void* context, TemporaryFile temporary) {
    // Past the file-size limit a write then fails with EFBIG instead of the signal
    // ending the process with an earlier file half replaced.
    signal(SIGXFSZ, SIG_IGN);
    Target target;
    int error = find_target(path, &target);
    if (error == 0) {
        if (!target.exists || S_ISREG(target.status.st_mode)) {
            error = replace_regular(target, write, context, temporary);
            if (error == cannot_link) {
                error = replace_regular(target, write, context, TemporaryFile::named);
            }
        } else {
            error = write_directly(target, write, context);
        }
    }
    if (target.directory >= 0) {
        close(target.directory);
    }
    return error;
}

int machine_replace_file(const char* path, FileContents write, void* context) {
    return replace_file(path, write, context, TemporaryFile::best);
}

FileTarget find_file_target(const char* path) {
    FileTarget found;
    Target target;
    if (find_target(path, &target) == 0) {
        struct stat directory {};
        struct stat file {};
        found.found = fstat(target.directory, &directory) == 0;
        found.directory_device = directory.st_dev;
        found.directory_inode = directory.st_ino;
        found.name = target.name;
        // A /proc link leads to an open file of its own, which only the kernel reaches.
        const int follow = target.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW;
        if (target.exists && fstatat(target.directory, target.name.c_str(), &file, follow) == 0) {
            found.exists = true;
            found.regular = S_ISREG(file.st_mode);
            found.device = file.st_dev;
            found.inode = file.st_ino;
        }
    }
    if (target.directory >= 0) {
        close(target.directory);
    }
    return found;
}

bool same_file_target(const FileTarget& a, const FileTarget& b) {
    if (!a.found || !b.found) {
        return false;
    }
    if (a.exists || b.exists) {
        return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
    }
    return a.directory_device == b.directory_device && a.directory_inode == b.directory_inode &&
           a.name == b.name;
}
