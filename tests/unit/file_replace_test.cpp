// The safe file replacement from inside: contents that fail or a signal that ends
// the process part way through, with the unnamed temporary file and with the named
// one that file systems without unnamed files get. The process that writes is a
// child, so the signal ends it and not the tests.
#include "services/file_replace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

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

}  // namespace
