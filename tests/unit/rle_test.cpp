// RLE8 and RLE4 data decoded from hand-made streams: every code, data that ends
// anywhere, runs past the width, rows past the height and the screen's edges.
#include "viewer/rle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "viewer/bitmap_header.h"
#include "viewer/colour_reduction.h"

namespace {

// Pixel value v shows colour v, but for value 0, which is white: a pixel the data
// does not set must be colour 0 itself, not palette entry 0. Components of 170 and
// 255 reduce alike at both depths.
void set_test_palette() {
    reset_bitmap_state();
    for (int v = 0; v < 16; ++v) {
        const int colour = v == 0 ? 15 : v;
        const uint8_t on = colour & 8 ? 255 : 170;
        const uint8_t off = colour & 8 ? 85 : 0;
        palette.bytes[v * 4] = colour & 1 ? on : off;
        palette.bytes[v * 4 + 1] = colour & 2 ? on : off;
        palette.bytes[v * 4 + 2] = colour & 4 ? on : off;
    }
    reduce_palette(256);
}

// The colour number of every screen pixel, as the decoded lines set them.
struct ScreenColours {
    uint8_t colour[200][640];
};
ScreenColours screen;
int lines_plotted;

// The colour number the reduction gives a pixel value of the depth.
uint8_t colour_of(const PlanePair& pair) {
    return uint8_t((pair.blue_intensity & 1) | (pair.red_green >> 8 & 1) << 1 |
                   (pair.red_green & 1) << 2 | (pair.blue_intensity >> 8 & 1) << 3);
}

// Each line must come once, from the bottom visible line up, as the drawing needs:
// as colour numbers, or as pixels of the depth, which take their colours from the
// palette as a stored row's would.
void keep_line(const uint8_t* pixels, int16_t depth, int32_t columns, int32_t y) {
    EXPECT_EQ(y, 199 - lines_plotted) << "lines out of order";
    ++lines_plotted;
    for (int32_t x = 0; x < columns; ++x) {
        const int nibble = x % 2 == 0 ? pixels[x / 2] >> 4 : pixels[x / 2] & 0x0F;
        screen.colour[y][x] = depth == 0   ? pixels[x]
                              : depth == 8 ? colour_of(plane_bits.of_8bit[pixels[x]])
                                           : colour_of(plane_bits.of_4bit[nibble]);
    }
}

// The data may start `start` bytes into the file, as it does after a bitmap's headers.
void decode(int16_t depth, int32_t width, int64_t rows, const Bytes& data, int32_t start = 0) {
    set_test_palette();
    screen = {};
    lines_plotted = 200 - int(std::min<int64_t>(rows, 200));
    Bytes file(size_t(start), 0xEE);
    file.insert(file.end(), data.begin(), data.end());
    std::FILE* stream = stream_of(file);
    BitmapInput input{};
    input_open(&input, stream);
    ASSERT_EQ(input_skip(&input, start), 0);
    EXPECT_EQ(decode_rle(&input, depth, width, uint32_t(rows), keep_line), 0);
    EXPECT_EQ(lines_plotted, 200);
    input_close(&input);
}

// Lines 0 to 3 and columns 0 to 11 as hexadecimal colour numbers; the rest of the
// screen must be colour 0.
std::vector<std::string> corner() {
    std::vector<std::string> lines;
    for (int y = 0; y < 4; ++y) {
        std::string line;
        for (int x = 0; x < 12; ++x) {
            line += "0123456789ABCDEF"[screen.colour[y][x]];
        }
        lines.push_back(line);
    }
    for (int y = 0; y < 200; ++y) {
        for (int x = y < 4 ? 12 : 0; x < 640; ++x) {
            if (screen.colour[y][x] != 0) {
                ADD_FAILURE() << "colour " << int(screen.colour[y][x]) << " at " << x << ", " << y;
                return lines;
            }
        }
    }
    return lines;
}

struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> lines;  // lines 0 to 3 of a 10-pixel-wide, 4-row bitmap
};

// Each case decoded as a 10-pixel-wide, 4-row bitmap.
template <size_t n>
void expect_cases(int16_t depth, const Case (&cases)[n]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decode(depth, 10, 4, c.data);
        std::vector<std::string> expected = c.lines;
        for (std::string& line : expected) {
            line.resize(12, '0');
        }
        EXPECT_EQ(corner(), expected);
    }
}

TEST(Rle8, DecodesEveryCode) {
    const Case cases[] = {
        {"runs and end of line",
         {3, 1, 2, 2, 0, 0, 10, 3, 0, 1},
         {"000000000000", "000000000000", "333333333300", "111220000000"}},
        {"entry 0 is not colour 0", {2, 0, 0, 1}, {"", "", "", "FF0000000000"}},
        {"odd literal and its padding byte",
         {0, 3, 1, 2, 3, 0, 2, 4, 0, 1},
         {"", "", "", "123440000000"}},
        {"even literal", {0, 4, 1, 2, 3, 4, 1, 5, 0, 1}, {"", "", "", "123450000000"}},
        {"end of bitmap", {2, 1, 0, 1, 2, 2, 0, 0, 2, 2}, {"", "", "", "110000000000"}},
        {"delta right and up",
         {1, 1, 0, 2, 3, 2, 1, 2, 0, 0, 1, 3, 0, 1},
         {"300000000000", "000020000000", "000000000000", "100000000000"}},
        {"end of line after a delta starts the row at 0",
         {0, 2, 5, 0, 1, 1, 0, 0, 1, 2},
         {"", "", "200000000000", "000001000000"}},
        {"a run past the width does not wrap",
         {12, 3, 2, 4, 0, 0, 1, 5},
         {"", "", "500000000000", "333333333300"}},
        {"a literal past the width does not wrap",
         {8, 1, 0, 4, 2, 3, 4, 5, 1, 6, 0, 0, 1, 7},
         {"", "", "700000000000", "111111112300"}},
        {"a delta past the width", {0, 2, 20, 0, 1, 1, 0, 0, 1, 2}, {"", "", "200000000000", ""}},
        {"data ending inside a run", {2, 1, 3}, {"", "", "", "110000000000"}},
        {"data ending inside a literal", {0, 5, 1, 2}, {"", "", "", "120000000000"}},
        {"data ending inside a delta", {1, 1, 0, 2, 3}, {"", "", "", "100000000000"}},
        {"data ending before the padding byte", {0, 3, 1, 2, 3}, {"", "", "", "123000000000"}},
        {"rows from the height on", {0, 2, 0, 3, 1, 1, 0, 0, 1, 2}, {"100000000000", "", "", ""}},
        {"a delta past the height", {1, 1, 0, 2, 0, 9, 1, 2}, {"", "", "", "100000000000"}},
    };
    expect_cases(8, cases);
}

TEST(Rle4, DecodesEveryCode) {
    const Case cases[] = {
        {"runs alternate the nibbles, high first",
         {5, 0x12, 0, 0, 4, 0x30, 0, 1},
         {"", "", "3F3F00000000", "121210000000"}},
        {"odd literal: three nibbles in two bytes",
         {0, 3, 0x12, 0x30, 1, 0x44, 0, 1},
         {"", "", "", "123400000000"}},
        {"odd literal of three bytes and its padding",
         {0, 5, 0x12, 0x34, 0x50, 0, 2, 0x67, 0, 1},
         {"", "", "", "123456700000"}},
        {"even literal", {0, 4, 0x12, 0x34, 1, 0x55, 0, 1}, {"", "", "", "123450000000"}},
        {"entry 0 is not colour 0", {2, 0x00, 0, 1}, {"", "", "", "FF0000000000"}},
        {"delta", {1, 0x10, 0, 2, 2, 1, 1, 0x20}, {"", "", "000200000000", "100000000000"}},
        {"a run past the width",
         {12, 0x12, 0, 0, 1, 0x30},
         {"", "", "300000000000", "121212121200"}},
        {"data ending inside a literal", {0, 4, 0x12}, {"", "", "", "120000000000"}},
    };
    expect_cases(4, cases);
}

// Reports the first pixel of the screen that is not `colour(x, y)`.
void expect_screen(const std::function<int(int x, int y)>& colour) {
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (screen.colour[y][x] != colour(x, y)) {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(screen.colour[y][x])
                              << ", expected " << colour(x, y);
                return;
            }
        }
    }
}

// Only lines 0 to 199 and columns 0 to 639 are kept; a picture claiming 2^31 − 1 rows
// is decoded as far as its data goes, from line 2^31 − 2 up.
TEST(Rle8, KeepsTheVisibleCorner) {
    // 300 rows of 700: row 0 is line 299, the delta moves on to row 100, line 199;
    // runs of 255, 255 and 190 cross column 640.
    decode(8, 700, 300, {5, 1, 0, 0, 0, 2, 0, 99, 255, 1, 255, 2, 190, 3, 0, 0, 255, 4, 0, 1});
    expect_screen([](int x, int y) {
        if (y == 199) {
            return x < 255 ? 1 : x < 510 ? 2 : 3;
        }
        return y == 198 && x < 255 ? 4 : 0;
    });

    decode(8, 8, INT32_MAX, {2, 1, 0, 0, 2, 2, 0, 2, 0, 255, 2, 3});
    expect_screen([](int, int) { return 0; });
}

// The rows above the screen are only counted through, code by code. After more than
// two 64 KiB blocks of them, with runs and literals of three to seven pixels (odd
// ones padded), a delta from the middle of the last one must land where its column
// and row say.
TEST(Rle, PassesOverTheRowsAboveTheScreen) {
    const auto picture = [](int32_t x, int32_t y) {
        const int32_t period = 6 + y % 5;
        return x % period < 3 ? y % 16 : (x * 5 + y) % 16;
    };
    struct Case {
        int16_t depth;
        uint8_t run_value;  // colour 9: one RLE8 pixel, two RLE4 nibbles
        int32_t start;      // an odd start puts the codes at odd places in each block
    };
    for (const Case& c :
         {Case{8, 0x09, 0}, Case{4, 0x99, 0}, Case{8, 0x09, 1079}, Case{4, 0x99, 1079}}) {
        SCOPED_TRACE(testing::Message() << c.depth << "-bit data at " << c.start);
        // 6000 rows of 40 pixels, all above the screen: rows 0 to 5999 of 6200.
        Bytes data = encode_rle(uint16_t(c.depth), 40, 6000, picture);
        ASSERT_GT(data.size(), 2u * 65536);
        data.resize(data.size() - 4);  // the last row stays open at column 40
        // Delta 3 right and 1 up, to line 199; a run of two there; the end.
        data.insert(data.end(), {0, 2, 3, 1, 2, c.run_value, 0, 1});
        decode(c.depth, 50, 6200, data, c.start);
        expect_screen([](int x, int y) { return y == 199 && (x == 43 || x == 44) ? 9 : 0; });
    }
}

// A literal on a shown line whose bytes run on into the next block read: its part
// in the first block, then the rest from the second.
TEST(Rle8, TakesALiteralAcrossTheEndOfABlock) {
    // A hidden row of runs up to 4 bytes before the first block's end, then the
    // literal of line 199, across the end.
    Bytes data;
    for (int i = 0; i < 32765; ++i) {
        data.insert(data.end(), {255, 1});
    }
    data.insert(data.end(), {0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 0, 0, 0, 1});
    ASSERT_EQ(data.size(), 65532u + 16u);
    // A whole block after it, never decoded, is read with it.
    data.resize(data.size() + 65536, 0);
    decode(8, 20, 201, data);
    expect_screen([](int x, int y) { return y == 199 && x < 10 ? x < 7 ? x + 1 : x + 2 : 0; });
}

}  // namespace
