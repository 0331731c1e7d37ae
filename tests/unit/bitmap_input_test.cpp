// The bitmap input read at offsets, from a file and from a pipe: a pipe skips by
// reading, serves the bytes near its start again from what it kept, and refuses
// only what lies behind it past those.
#include "viewer/bitmap_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "machine/file_read.h"
#include "services/signals.h"
#include "tests/support/programs.h"

namespace {

Bytes numbered(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(i * 7 + i / 251);
    }
    return bytes;
}

// A stream reading `bytes` through a pipe, fed by a thread of its own.
std::FILE* pipe_of(const Bytes& bytes, std::thread* writer) {
    int fds[2];
    if (pipe(fds) != 0) {
        return nullptr;
    }
    *writer = std::thread([fd = fds[1], &bytes] { write_and_close(fd, bytes); });
    return fdopen(fds[0], "rb");
}

TEST(BitmapInput, ReadsAtOffsetsFromAFileAndFromAPipe) {
    // Past several of the blocks a pipe skips by, and ending in the middle of one.
    const Bytes file = numbered(200000);
    struct Read {
        FileOffset position;
        int32_t length;
        int32_t got;  // bytes the file holds there
    };
    const Read reads[] = {
        {0, 54, 54},        {54, 1024, 1024},  // on from where the stream stands
        {10, 100, 100},                        // back into the headers, kept by a pipe
        {1200, 200, 200},                      // a pipe skips forward to here
        {1100, 300, 300},                      // back across the end of what a pipe keeps
        {150000, 640, 640},                    // a skip over two blocks
        {199900, 640, 100},                    // cut short by the end of the file
        {250000, 640, 0},                      // past the end
    };
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "pipe" : "file");
        std::thread writer;
        std::FILE* stream = piped ? pipe_of(file, &writer) : stream_of(file);
        ASSERT_NE(stream, nullptr);
        BitmapInput input{};
        input_open(&input, stream);
        EXPECT_EQ(input.size, piped ? file_size_unknown : FileOffset(file.size()));
        for (const Read& r : reads) {
            SCOPED_TRACE(r.position);
            Bytes got(size_t(r.length));
            const bool behind = piped && r.position == 1100;
            const int32_t count = input_read_at(&input, r.position, got.data(), r.length);
            if (behind) {
                // The kept bytes up to 1280 come, then the pipe cannot go back.
                EXPECT_EQ(count, input_kept_size - 1100);
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, file.begin() + 1100));
                EXPECT_EQ(input.error, ESPIPE);
                input.error = 0;
                continue;
            }
            ASSERT_EQ(count, r.got);
            EXPECT_EQ(input.error, 0);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.got, file.begin() + r.position));
        }
        input_close(&input);
        if (writer.joinable()) {
            writer.join();
        }
    }
}

// A file that is not mapped is read through its block: rows on from each other, back
// from each other and further apart than a block reaches, reads across a fill's end
// and larger than the block, each giving the file's bytes, every fill starting on a
// sector.
TEST(BitmapInput, AFileReadThroughItsBlockGivesItsBytes) {
    const Bytes file = numbered(200000);
    struct Read {
        FileOffset position;
        int32_t length;
        int32_t got;
    };
    struct Case {
        const char* what;
        FileOffset step;
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"rows on",
         1000,
         {{1078, 640, 640}, {2078, 640, 640}, {65500, 640, 640}, {66500, 640, 640}}},
        {"rows back",
         -1000,
         {{66500, 640, 640}, {65500, 640, 640}, {1078, 640, 640}, {78, 640, 640}}},
        {"rows apart", 100000, {{1078, 640, 640}, {101078, 640, 640}, {199900, 640, 100}}},
        {"larger than the block", 0, {{10, 100000, 100000}, {5, 10, 10}, {150000, 60000, 50000}}},
        {"past the end", 0, {{199999, 10, 1}, {250000, 10, 0}, {0, 14, 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* stream = stream_of(file);
        ASSERT_NE(stream, nullptr);
        BitmapInput input{};
        input_open(&input, stream);
        file_unmap(&input.mapping);
        input_take_block(&input, c.step);
        ASSERT_NE(input.block, nullptr);
        for (const Read& r : c.reads) {
            SCOPED_TRACE(r.position);
            Bytes got(size_t(r.length));
            ASSERT_EQ(input_read_at(&input, r.position, got.data(), r.length), r.got);
            EXPECT_EQ(input.error, 0);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.got, file.begin() + r.position));
            EXPECT_EQ(input.block_start % input_sector_size, 0);
        }
        input_close(&input);
    }
}

}  // namespace

// A file is read through a mapping of it where the program can catch the fault of a
// copy from pages the file no longer has (not under a sanitizer, which takes that
// signal itself). A file another program cuts short while it is read then reads as
// the shorter file from there on: the bytes it still holds, none past its new end,
// and no error.
TEST(BitmapInput, AFileCutShortWhileReadReadsAsTheShorterFile) {
    constexpr FileOffset new_size = 12 * 4096;
    const Bytes file = numbered(200000);
    std::FILE* stream = stream_of(file);
    ASSERT_NE(stream, nullptr);
    BitmapInput input{};
    input_open(&input, stream);
    EXPECT_EQ(input.mapping.bytes != nullptr, machine_catch_bus_errors());
    Bytes got(640);
    ASSERT_EQ(input_read(&input, got.data(), 640), 640);
    ASSERT_EQ(ftruncate(fileno(stream), off_t(new_size)), 0);
    struct Read {
        FileOffset position;
        int32_t got;
    };
    const Read reads[] = {
        {150000, 0},            // past the new end: the copy meets a page that is gone
        {new_size - 100, 100},  // up to the new end
        {1000, 640},            // well inside
        {new_size + 4096, 0},   // past it again
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.position);
        std::fill(got.begin(), got.end(), 0xEE);
        ASSERT_EQ(input_seek(&input, r.position), 0);
        ASSERT_EQ(input_read(&input, got.data(), 640), r.got);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.got, file.begin() + r.position));
        EXPECT_EQ(input.error, 0);
    }
    // On from where the last read ended, and at a place apart.
    ASSERT_EQ(input_seek(&input, 1000), 0);
    ASSERT_EQ(input_read(&input, got.data(), 640), 640);
    ASSERT_EQ(input_read(&input, got.data(), 640), 640);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + 1640));
    ASSERT_EQ(input_read_at(&input, 40000, got.data(), 640), 640);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + 40000));
    input_close(&input);
}

// With little memory (on DOS) the block shrinks to a few sectors, which a row of the
// screen's width and its sector's start may not fit in: such a row is not given from
// the block, whose fill then ends before it, but read at its place. Rows on from each
// other, the bytes given each time the file's own.
TEST(BitmapInput, ARowTheSmallestBlockCannotHoldIsReadAtItsPlace) {
    // Rows read on from the start (bottom-up) and back from the end (top-down).
    for (const FileOffset step : {FileOffset(640), FileOffset(-640)}) {
        SCOPED_TRACE(step);
        const Bytes file = numbered(20000);
        std::FILE* stream = stream_of(file);
        ASSERT_NE(stream, nullptr);
        BitmapInput input{};
        input_open(&input, stream);
        file_unmap(&input.mapping);
        input_take_block(&input, step);
        ASSERT_NE(input.block, nullptr);
        free(input.block);
        input.block_size = 1024;
        input.block = static_cast<uint8_t*>(malloc(size_t(input.block_size)));
        std::vector<FileOffset> rows;
        for (FileOffset position = 1078; position + 640 <= FileOffset(file.size());
             position += 640) {
            rows.push_back(position);
        }
        if (step < 0) {
            std::reverse(rows.begin(), rows.end());
        }
        int from_block = 0;
        for (const FileOffset position : rows) {
            SCOPED_TRACE(position);
            Bytes got(640);
            const uint8_t* bytes = input_block_bytes(&input, position, 640);
            if (bytes != nullptr) {
                ++from_block;
                std::copy(bytes, bytes + 640, got.begin());
            } else {
                ASSERT_EQ(input_read_at(&input, position, got.data(), 640), 640);
            }
            EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + position));
        }
        EXPECT_GT(from_block, 0) << "no row came from the block";
        EXPECT_EQ(input.error, 0);
        input_close(&input);
    }
}
