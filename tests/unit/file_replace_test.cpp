// The safe file replacement from inside: contents that fail or a signal that ends
// the process part way through, with the unnamed temporary file and with the named
// one that file systems without unnamed files get (the process that writes is a
// child, so the signal ends it and not the tests); the rule for another user's FIFO
// or link in a shared directory, the mode and owner a replaced file ends with, which
// two names are one target, and names directly under the root directory.
#include "services/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "services/file_target.h"
#include "tests/support/temp_dir_test.h"

namespace {

// How the contents end after their first 1000 bytes have reached the file.
struct Ending {
    int signal;  // raised, when not 0
    int error;   // returned otherwise
};

int write_then_end(std::FILE* file, void* context) {
    const auto* ending = static_cast<const Ending*>(context);
    const std::vector<char> part(1000, 'n');
    if (std::fwrite(part.data(), 1, part.size(), file) != part.size() || std::fflush(file) != 0) {
        return errno;
    }
    if (ending->signal != 0) {
        raise(ending->signal);
    }
    return ending->error;
}

class FileReplace : public TempDirTest {};

TEST_F(FileReplace, AnEndPartWayLeavesOnlyTheEarlierFile) {
    struct Case {
        const char* name;
        TemporaryFile temporary;
        Ending ending;
    };
    const Case cases[] = {
        {"named, contents fail", TemporaryFile::named, {0, ENOSPC}},
        {"named, SIGTERM", TemporaryFile::named, {SIGTERM, 0}},
        {"named, SIGHUP", TemporaryFile::named, {SIGHUP, 0}},
        {"unnamed, contents fail", TemporaryFile::best, {0, EFBIG}},
        {"unnamed, SIGKILL", TemporaryFile::best, {SIGKILL, 0}},
    };
    const std::string target = path("out");
    const Bytes earlier(300, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(target, earlier);
        const pid_t child = fork();
        if (child == 0) {
            Ending ending = c.ending;
            const int error = replace_file(target.c_str(), write_then_end, &ending, c.temporary);
            _exit(error == c.ending.error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ending.signal != 0) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.ending.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the contents' error is handed back";
        }
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out"});
        EXPECT_EQ(read_file(target), earlier);
    }
}

// Another user, for the files a teammate or a stranger leaves in a directory.
constexpr uid_t other_user = 4242;

int write_hello(std::FILE* file, void*) {
    return std::fputs("hello", file) == EOF ? EIO : 0;
}

// A FIFO or a link in a sticky directory that others may write to is used only when
// it is this user's or the directory owner's: only a world-writable one counts, so
// a group's sticky directory takes a teammate's FIFO. Run as root, whom no
// permission stops, so only the rule refuses.
TEST_F(FileReplace, AnotherUsersFifoOrLinkInASharedDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: no other user's files can be made";
    }
    std::string fifos_rule;
    {
        const Bytes level = read_file("/proc/sys/fs/protected_fifos");
        fifos_rule.assign(level.begin(), level.end());
    }
    struct Case {
        const char* name;
        mode_t directory_mode;
        uid_t directory_owner;
        bool link;  // a link to a file elsewhere, else a FIFO
        uid_t owner;
        int error;
    };
    const uid_t me = geteuid();
    const Case cases[] = {
        {"a stranger's FIFO, world-writable sticky", 01777, me, false, other_user, EACCES},
        {"a teammate's FIFO, group-writable sticky", 01770, me, false, other_user, 0},
        {"a stranger's FIFO, world-writable, not sticky", 0777, me, false, other_user, 0},
        {"the directory owner's FIFO", 01777, other_user, false, other_user, 0},
        {"my FIFO in another's sticky directory", 01777, other_user, false, me, 0},
        {"a stranger's link, world-writable sticky", 01777, me, true, other_user, EACCES},
        {"a teammate's link, group-writable sticky", 01770, me, true, other_user, 0},
        {"my link in another's sticky directory", 01777, other_user, true, me, 0},
    };
    const std::string elsewhere = path("elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.link && c.directory_mode == 01770 && fifos_rule.starts_with("2")) {
            continue;  // the kernel itself then refuses FIFOs in group-writable ones
        }
        const std::string shared = path("shared");
        remove_tree(shared);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), c.directory_owner, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.directory_mode), 0);
        const std::string target = shared + "/out";
        write_file(elsewhere, Bytes{'o', 'l', 'd'});
        int reader = -1;
        if (c.link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
            ASSERT_EQ(lchown(target.c_str(), c.owner, 0), 0);
        } else {
            ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
            ASSERT_EQ(chown(target.c_str(), c.owner, 0), 0);
            reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        EXPECT_EQ(replace_file(target.c_str(), write_hello, nullptr), c.error);
        std::string got;
        if (c.link) {
            const Bytes after = read_file(elsewhere);
            got.assign(after.begin(), after.end());
        } else {
            char buffer[16];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            got.assign(buffer, size_t(n > 0 ? n : 0));
            // The write end is closed once the write is done: the reader is at its end.
            EXPECT_EQ(read(reader, buffer, sizeof buffer), 0);
            close(reader);
        }
        EXPECT_EQ(got, c.error == 0 ? "hello" : c.link ? "old" : "");
    }
}

// The mode of the file a replacement leaves: a new file as a plain create makes it
// (0666 less the umask), a file of this user's with its own bits whatever the
// umask, another user's as this user's own, group and others given only what both
// the old file and a plain create allowed.
TEST_F(FileReplace, TheReplacedFilesModeAndOwner) {
    struct Case {
        const char* name;
        bool exists;
        bool others;  // the old file is another user's (made only when run as root)
        mode_t old_mode;
        mode_t mask;  // the umask
        mode_t mode;
    };
    const Case cases[] = {
        {"a new file", false, false, 0, 022, 0644},
        {"a new file, the group may write", false, false, 0, 002, 0664},
        {"my own, private", true, false, 0600, 022, 0600},
        {"my own, more than the umask gives", true, false, 0777, 022, 0777},
        {"another's, group may read", true, true, 0640, 022, 0640},
        {"another's, only its owner may read", true, true, 0400, 022, 0600},
        {"another's, anyone may write", true, true, 0666, 022, 0644},
    };
    const mode_t umask_before = umask(022);
    const std::string target = path("out");
    // Each case in a function of its own, so that a failed assertion still leaves the
    // umask restored.
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        if (c.others && geteuid() != 0) {
            return;  // no other user's files can be made
        }
        umask(c.mask);
        std::remove(target.c_str());
        if (c.exists) {
            write_file(target, Bytes{'o', 'l', 'd'});
            ASSERT_EQ(chmod(target.c_str(), c.old_mode), 0);
            if (c.others) {
                ASSERT_EQ(chown(target.c_str(), other_user, other_user), 0);
            }
        }
        EXPECT_EQ(replace_file(target.c_str(), write_hello, nullptr), 0);
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
        EXPECT_EQ(after.st_uid, geteuid());
    };
    for (const Case& c : cases) {
        check(c);
    }
    umask(umask_before);
}

// A chain of links is followed as far as the kernel follows one in a lookup, and no
// further: the write lands, or is refused, where a plain open of the name would.
TEST_F(FileReplace, AChainOfLinksAsFarAsTheKernelFollowsOne) {
    write_file(path("file"), Bytes{'o', 'l', 'd'});
    for (int length : {39, 40, 41}) {
        SCOPED_TRACE(std::to_string(length) + " links");
        std::string next = "file";
        for (int i = 0; i < length; ++i) {
            const std::string link = "chain" + std::to_string(length) + "-" + std::to_string(i);
            ASSERT_EQ(symlink(next.c_str(), path(link).c_str()), 0);
            next = link;
        }
        const int opened = open(path(next).c_str(), O_WRONLY | O_CLOEXEC);
        const int kernel = opened >= 0 ? 0 : errno;
        if (opened >= 0) {
            close(opened);
        }
        EXPECT_EQ(length <= 40 ? 0 : ELOOP, kernel) << "the kernel's own limit";
        write_file(path("file"), Bytes{'o', 'l', 'd'});
        EXPECT_EQ(replace_file(path(next).c_str(), write_hello, nullptr), kernel);
        const Bytes after = read_file(path("file"));
        EXPECT_EQ(std::string(after.begin(), after.end()), kernel == 0 ? "hello" : "old");
    }
}

// Two names are one target when a write of either reaches the other: the same file
// by any spelling or link, or one new file of the same name in the same directory.
TEST_F(FileReplace, TwoNamesAreOneTargetOnlyWhereAWriteOfEitherReachesTheOther) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    write_file(path("a/file"), Bytes{'x'});
    write_file(path("b/file"), Bytes{'x'});
    ASSERT_EQ(link(path("a/file").c_str(), path("b/hard").c_str()), 0);
    ASSERT_EQ(symlink("../a/file", path("b/soft").c_str()), 0);
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"a/new", "a/new", true},    {"a/new", "b/../a/new", true}, {"a/new", "b/new", false},
        {"a/new", "a/other", false}, {"a/file", "a/./file", true},  {"a/file", "b/hard", true},
        {"a/file", "b/soft", true},  {"a/file", "b/file", false},   {"a/file", "a/new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const FileTarget first = find_file_target(path(c.first).c_str());
        const FileTarget second = find_file_target(path(c.second).c_str());
        ASSERT_TRUE(first.found && second.found);
        EXPECT_EQ(same_file_target(first, second), c.same);
        EXPECT_EQ(same_file_target(second, first), c.same);
    }
}

// A name directly under "/" is in the root directory itself.
TEST(FileTarget, NamesDirectlyUnderTheRoot) {
    struct stat root {
    }, etc{};
    ASSERT_EQ(stat("/", &root), 0);
    ASSERT_EQ(stat("/etc", &etc), 0);
    const FileTarget missing = find_file_target("/picshow-no-such-file");
    EXPECT_TRUE(missing.found);
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.directory_inode, root.st_ino);
    EXPECT_EQ(missing.name, "picshow-no-such-file");
    const FileTarget existing = find_file_target("/etc");
    EXPECT_TRUE(existing.found && existing.exists);
    EXPECT_EQ(existing.inode, etc.st_ino);
    EXPECT_TRUE(same_file_target(find_file_target("/picshow-no-such-file"), missing));
}

}  // namespace
