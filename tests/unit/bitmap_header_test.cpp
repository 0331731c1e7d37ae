// The BMP header and colour table read from streams the test writes: the checks,
// the bytes that reach the palette, where the stream is left and the row length.
#include "viewer/bitmap_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "display/adaptor.h"
#include "machine/emulated/pc1512.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "viewer/pixel_group.h"

namespace {

// Runs read_bitmap_header() on files built in memory. A test may call read() many times: each call
// closes the previous input, clears the results and opens the new file, and the last input stays
// open until TearDown() so that the test can check the position the header reader left.
class BitmapHeaderRead : public ::testing::Test {
protected:
    void SetUp() override {
        machine_reset(MachineKind::pc1512);
        adaptor_reset();
        reset_bitmap_state();
    }

    // Reads the header of `file` afresh; the stream stays open for the checks.
    HeaderResult read(const Bytes& file) {
        // Clears the palette along with the rest, so bytes left by an earlier case cannot pass for
        // bytes read in this one.
        reset_bitmap_state();
        if (stream != nullptr) {
            input_close(&input);
        }
        stream = stream_of(file);
        info = BitmapInfo{};
        input_open(&input, stream);
        return read_bitmap_header(&input, &info);
    }

    void TearDown() override {
        if (stream != nullptr) {
            input_close(&input);
        }
    }

    // Null until the first read(), which is how read() and TearDown() know whether there is an
    // input to close.
    std::FILE* stream = nullptr;
    BitmapInput input{};
    BitmapInfo info{};
};

Bytes small_bitmap(uint16_t depth) {
    BmpFile bmp;
    bmp.width = 8;
    bmp.height = 1;
    bmp.depth = depth;
    bmp.palette = make_palette({0xFFFFFF});
    // Enough for the deepest case: 8 pixels of 32 bits take 32 bytes.
    bmp.pixels = Bytes(32, 0);
    return make_bmp(bmp);
}

// Works on its own copy, so one good file serves many cases. The value goes in low byte first, as
// BMP fields are stored, and both bytes must lie within the file.
Bytes with16(Bytes file, size_t offset, uint16_t value) {
    file[offset] = uint8_t(value);
    file[offset + 1] = uint8_t(value >> 8);
    return file;
}

TEST_F(BitmapHeaderRead, AcceptsOnlyBmOfAtMost8Bits) {
    const Bytes good = small_bitmap(8);
    BmpFile short_bmp;
    short_bmp.width = 8;
    short_bmp.height = 1;
    // With the 14-byte file header this makes 26 bytes of headers, against 54 for the 40-byte
    // kind. The depth then lies at offset 24 and not at 28, which is why the cases below patch
    // different places.
    short_bmp.info_size = 12;
    short_bmp.pixels = Bytes(8, 0);
    const Bytes short_good = make_bmp(short_bmp);
    struct Case {
        const char* name;
        Bytes file;
        HeaderResult result;
    };
    // Any depth from 1 to 8 passes, even 2, as the check is a limit and not a list. Files with two
    // faults show which check comes first.
    const Case cases[] = {
        {"8-bit", good, header_ok},
        {"4-bit", small_bitmap(4), header_ok},
        {"1-bit", small_bitmap(1), header_ok},
        {"2-bit", small_bitmap(2), header_ok},
        {"MB", with16(good, 0, 'M' | 'B' << 8), HeaderResult::not_a_bitmap},
        {"bM", with16(good, 0, 'b' | 'M' << 8), HeaderResult::not_a_bitmap},
        {"Bm", with16(good, 0, 'B' | 'm' << 8), HeaderResult::not_a_bitmap},
        {"9-bit", with16(good, 28, 9), HeaderResult::too_deep},
        {"16-bit", small_bitmap(16), HeaderResult::too_deep},
        {"24-bit", small_bitmap(24), HeaderResult::too_deep},
        {"32-bit", small_bitmap(32), HeaderResult::too_deep},
        {"depth 0x8001, negative as signed", with16(good, 28, 0x8001), HeaderResult::too_deep},
        {"wrong signature and too deep", with16(small_bitmap(24), 0, 0),
         HeaderResult::not_a_bitmap},
        // Shorter than the header: the template must not stand in for the missing bytes.
        {"empty file", {}, HeaderResult::not_a_bitmap},
        {"only BM", {'B', 'M'}, HeaderResult::not_a_bitmap},
        {"53 bytes", Bytes(good.begin(), good.begin() + 53), HeaderResult::not_a_bitmap},
        {"54 bytes", Bytes(good.begin(), good.begin() + 54), header_ok},
        // The short header needs its 26 bytes, any other header its 54.
        {"26 bytes of a 12-byte header", Bytes(short_good.begin(), short_good.begin() + 26),
         header_ok},
        {"25 bytes of a 12-byte header", Bytes(short_good.begin(), short_good.begin() + 25),
         HeaderResult::not_a_bitmap},
        {"26 bytes of a 40-byte header", Bytes(good.begin(), good.begin() + 26),
         HeaderResult::not_a_bitmap},
        // The signature first, then the depth, then the compression.
        {"compression 3", with16(good, 30, 3), HeaderResult::unsupported_compression},
        {"MB, compression 3", with16(with16(good, 30, 3), 0, 'M' | 'B' << 8),
         HeaderResult::not_a_bitmap},
        {"24-bit, compression 3", with16(small_bitmap(24), 30, 3), HeaderResult::too_deep},
        {"12-byte header, 24-bit", with16(short_good, 24, 24), HeaderResult::too_deep},
        {"12-byte header, MB", with16(short_good, 0, 'M' | 'B' << 8), HeaderResult::not_a_bitmap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.file), c.result);
    }
}

TEST_F(BitmapHeaderRead, TakesTheColourTableUpToThePixelData) {
    struct Case {
        const char* name;
        uint32_t info_size;
        int64_t table_bytes;   // bytes the file holds between the headers and the offset
        int64_t pixel_offset;  // the header field
        int64_t palette_read;  // bytes of the table that reach the palette
        int64_t pixel_data;    // where the rows start, and the stream stands
    };
    // The table starts after the headers, at 14 + 40 = 54, or at 14 + 108 = 122 for the longer
    // header. What lies between there and the pixel offset is colour table, of which at most 1024
    // bytes are kept. An offset before the table start means no table, and the rows then begin
    // right after the headers. The last case needs the offset taken as unsigned, and lies far past
    // the end of the file.
    const Case cases[] = {
        {"16 entries", 40, 64, 118, 64, 118},
        {"information header of 16 skips nothing", 16, 64, 118, 64, 118},
        {"information header of 108 skips 68", 108, 64, 54 + 68 + 64, 64, 54 + 68 + 64},
        {"1024 read, 100 skipped", 40, 1124, 54 + 1024 + 100, 1024, 54 + 1024 + 100},
        {"no table", 40, 0, 54, 0, 54},
        {"offset inside the header", 40, 64, 20, 0, 54},
        {"offset 0", 40, 64, 0, 0, 54},
        {"offset inside a 108-byte information header", 108, 64, 100, 0, 122},
        {"offset near 4 GiB", 40, 1100, 0xFFFFFFF0, 1024, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp;
        bmp.width = 8;
        bmp.height = 1;
        bmp.info_size = c.info_size;
        // The eight extra bytes stand where the pixels begin; being non-zero, they would show in
        // the palette if the reader went past the table.
        for (int64_t i = 0; i < c.table_bytes + 8; ++i) {
            // Never 0, which is what an unread palette byte holds. The period of 251 does not
            // divide 256 or 1024, so a table read from a shifted place does not match either.
            bmp.palette.push_back(uint8_t(i % 251 + 1));
        }
        Bytes file = make_bmp(bmp);
        const uint32_t offset = uint32_t(c.pixel_offset);
        // Overwrites the field make_bmp() filled in, so that the header can claim an offset that
        // does not fit the file.
        std::memcpy(&file[10], &offset, 4);  // little-endian host
        ASSERT_EQ(read(file), header_ok);
        for (int64_t i = 0; i < 1024; ++i) {
            // All 1024 bytes are compared, as those past the table must have stayed 0.
            const uint8_t want = i < c.palette_read ? uint8_t(i % 251 + 1) : 0;
            if (palette.bytes[i] != want) {
                ADD_FAILURE() << "palette byte " << i << " is " << int(palette.bytes[i]);
                // One wrong byte is enough to report; a shifted table would otherwise fail up to
                // 1024 times.
                break;
            }
        }
        EXPECT_EQ(info.pixel_data, c.pixel_data);
        // The rows are read on from here, so the stream has to stand exactly at the pixel data,
        // even when part of the table was skipped.
        EXPECT_EQ(int64_t(input.position), c.pixel_data);
    }
}

// The 12-byte header: unsigned 16-bit sizes, 3-byte colour table entries spread into
// the palette's 4-byte ones, at most 256 of them, and no compression field: what lies
// at offset 30 is colour table.
TEST_F(BitmapHeaderRead, ReadsTheShortHeader) {
    struct Case {
        const char* name;
        int entries;           // 3-byte entries in the file
        int64_t pixel_offset;  // -1: right after the table
        int palette_read;      // entries that reach the palette
        int64_t pixel_data;
    };
    const Case cases[] = {
        {"two entries", 2, -1, 2, 26 + 6},
        {"300 entries, 256 read", 300, -1, 256, 26 + 900},
        {"offset before the table", 2, 10, 0, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp;
        bmp.info_size = 12;
        // Above 32767, so a width taken as signed 16-bit would come out negative.
        bmp.width = 40000;
        bmp.height = 300;
        bmp.depth = 4;
        for (int i = 0; i < c.entries; ++i) {
            bmp.palette.insert(bmp.palette.end(), {uint8_t(i), 1, uint8_t(255 - i % 256)});
        }
        bmp.pixel_offset = c.pixel_offset;
        Bytes file = make_bmp(bmp);
        // Leaves some bytes after the colour table, so the file does not end where the pixels
        // should start.
        file.resize(file.size() + 8, 0);
        ASSERT_EQ(read(file), header_ok);
        EXPECT_EQ(info.width, 40000);
        EXPECT_EQ(info.height, 300);
        EXPECT_EQ(info.rows, 300);
        EXPECT_EQ(info.depth, 4);
        EXPECT_EQ(info.compression, compression_stored);
        // 40000 pixels of 4 bits are 20000 bytes, already a multiple of four.
        EXPECT_EQ(info.row_length, 20000);
        for (int i = 0; i < 256; ++i) {
            const bool read = i < c.palette_read;
            // The fourth byte is 0 in every entry because the file has only three; entries past
            // the table are 0 throughout.
            const Bytes want = {uint8_t(read ? i : 0), uint8_t(read ? 1 : 0),
                                uint8_t(read ? 255 - i : 0), 0};
            if (Bytes(palette.bytes + 4 * i, palette.bytes + 4 * i + 4) != want) {
                ADD_FAILURE() << "palette entry " << i;
                break;
            }
        }
        EXPECT_EQ(info.pixel_data, c.pixel_data);
        EXPECT_EQ(int64_t(input.position), c.pixel_data);
    }
}

TEST_F(BitmapHeaderRead, ReportsTheSizeAndDepth) {
    BmpFile bmp;
    bmp.width = 100;
    // A negative height marks a bitmap stored from the top row down. info.height keeps the sign,
    // while info.rows holds the count to loop over.
    bmp.height = -37;
    bmp.depth = 1;
    ASSERT_EQ(read(make_bmp(bmp)), header_ok);
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, -37);
    EXPECT_EQ(info.rows, 37);
    EXPECT_TRUE(info.top_down);
    EXPECT_EQ(info.depth, 1);
    // 100 pixels of 1 bit need 13 bytes, which round up to 16.
    EXPECT_EQ(info.row_length, 16);
}

TEST(RowLength, RoundsToWholeWordsWithoutOverflow) {
    struct Case {
        int16_t depth;
        int32_t width;
        // 64 bits wide, because the longest rows do not fit in 32: a width of INT32_MAX at 8 bits
        // rounds up to 2147483648.
        int64_t length;
    };
    // Pixels are first rounded up to whole bytes and those to a multiple of four: 21 pixels of 4
    // bits are 84 bits, 11 bytes, 12 in the file. Near INT32_MAX, adding before dividing would
    // overflow in 32 bits. INT32_MAX - 3 is itself a multiple of four and stays as it is.
    const Case cases[] = {
        {1, 100, 16},
        {1, 1, 4},
        {1, 32, 4},
        {1, 33, 8},
        {4, 21, 12},
        {4, 8, 4},
        {8, 640, 640},
        {8, 12, 12},
        {8, 13, 16},
        {2, 5, 8},  // any other depth: the width itself, rounded
        {0, 3, 4},
        {8, 0, 0},
        {1, INT32_MAX, 268435456},
        {4, INT32_MAX, 1073741824},
        {8, INT32_MAX, 2147483648},
        {8, INT32_MAX - 2, 2147483648},
        {8, INT32_MAX - 3, 2147483644},
        {2, INT32_MAX, 2147483648},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " width " << c.width);
        EXPECT_EQ(row_length_for(c.depth, c.width), c.length);
    }
}

}  // namespace
