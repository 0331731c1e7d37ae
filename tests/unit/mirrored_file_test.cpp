// Telling a file from its mirror by size, time and bytes: a file the same in all
// three is one, and a difference in any byte, however far into the file, in the
// size or in the time makes it another.
#include "services/mirrored_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "tests/support/temp_dir_test.h"

namespace {

class MirroredFile : public TempDirTest {};

// Both files get the same modification time unless a case says otherwise.
void set_time(const std::string& name, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

TEST_F(MirroredFile, OnlyTheSameSizeTimeAndBytesMakeAMirror) {
    // Two blocks of the comparison and a part of a third.
    constexpr size_t size = 2 * 65536 + 100;
    struct Case {
        const char* name;
        long changed_at;  // the byte that differs in the other file, or -1
        size_t other_size;
        time_t other_time;
        bool mirror;
    };
    const Case cases[] = {
        {"the same bytes", -1, size, 1000, true},
        {"the first byte differs", 0, size, 1000, false},
        {"a byte late in the first block", 65000, size, 1000, false},
        {"the last byte of the first block", 65535, size, 1000, false},
        {"a byte in the second block", 65536 + 40000, size, 1000, false},
        {"the last byte", long(size) - 1, size, 1000, false},
        {"one byte shorter", -1, size - 1, 1000, false},
        {"another time", -1, size, 2000, false},
    };
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(i * 7 + i / 251);
    }
    const std::string first = path("first");
    const std::string other = path("other");
    write_file(first, bytes);
    set_time(first, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed(bytes.begin(), bytes.begin() + long(c.other_size));
        if (c.changed_at >= 0) {
            changed[size_t(c.changed_at)] ^= 0x01;
        }
        write_file(other, changed);
        set_time(other, c.other_time);
        EXPECT_EQ(mirrors_file(first.c_str(), other.c_str()), c.mirror);
        EXPECT_EQ(mirrors_file(other.c_str(), first.c_str()), c.mirror);
    }
    EXPECT_FALSE(mirrors_file(first.c_str(), dir.c_str())) << "a directory is no file";
}

}  // namespace
