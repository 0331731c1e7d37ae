// picprep's own BMP reader against pictures made here: each file is written from a
// picture given pixel by pixel, so the colour each pixel must decode to is known
// without decoding anything. Every depth at odd widths (rows that are no multiple of
// 4 bytes), both row orders, both header kinds, bit fields with and without alpha,
// and RLE8 and RLE4 with odd-length literals, deltas and pixels the data leaves out.
#include "picprep/bmp_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"

namespace {

using Pixel = std::function<int(int32_t x, int32_t y)>;

// Colour table entry i: no two alike, and entry 0 is not black, so that a pixel the
// RLE data leaves out (black) is told from one of value 0.
uint32_t entry_colour(int i) {
    return uint32_t((i * 37 + 90) & 255) << 16 | uint32_t((i * 91 + 3) & 255) << 8 |
           uint32_t((i * 53 + 17) & 255);
}

std::vector<uint32_t> table_of(int entries) {
    std::vector<uint32_t> rgb;
    for (int i = 0; i < entries; ++i) {
        rgb.push_back(entry_colour(i));
    }
    return rgb;
}

// A picture busy enough that every bit of a row's bytes matters.
Pixel busy(int values) {
    return [values](int32_t x, int32_t y) { return (x * 7 + y * 3 + x * y % 5) % values; };
}

// The RGB rows a picture of `width` × `height` must decode to, top line first.
Bytes expected_rgb(int32_t width, int32_t height,
                   const std::function<uint32_t(int32_t, int32_t)>& rgb) {
    Bytes out;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = rgb(x, y);
            out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    }
    return out;
}

// Stored rows reordered top line first, for a negative height.
Bytes top_down(const Bytes& bottom_up, int32_t height) {
    const size_t row = bottom_up.size() / size_t(height);
    Bytes out;
    for (int32_t r = height - 1; r >= 0; --r) {
        out.insert(out.end(), bottom_up.begin() + long(size_t(r) * row),
                   bottom_up.begin() + long(size_t(r + 1) * row));
    }
    return out;
}

DecodedBmp decoded(const Bytes& file) {
    DecodedBmp out;
    const std::string reason = decode_bmp(file, 1e6, &out);
    EXPECT_EQ(reason, "");
    return out;
}

TEST(BmpDecode, ColourTableDepthsAtEveryWidthAndRowOrder) {
    for (uint16_t depth : {1, 2, 4, 8}) {
        const int values = 1 << depth;
        for (int32_t width : {1, 2, 3, 5, 7, 9, 13, 31, 33}) {
            for (int32_t height : {3, -3}) {
                for (uint32_t info : {40u, 12u}) {
                    SCOPED_TRACE(testing::Message() << depth << " bits, " << width << " x "
                                                    << height << ", header " << info);
                    const int32_t lines = height < 0 ? -height : height;
                    BmpFile bmp{width,
                                height,
                                depth,
                                make_palette(table_of(values), info == 12 ? 3 : 4),
                                {}};
                    bmp.info_size = info;
                    bmp.pixels = pack_rows(depth, width, lines, busy(values));
                    if (height < 0) {
                        bmp.pixels = top_down(bmp.pixels, lines);
                    }
                    const DecodedBmp d = decoded(make_bmp(bmp));
                    ASSERT_EQ(d.width, width);
                    ASSERT_EQ(d.height, lines);
                    ASSERT_EQ(d.bands, 3);
                    const Pixel pixel = busy(values);
                    EXPECT_TRUE(d.pixels == expected_rgb(width, lines, [&](int32_t x, int32_t y) {
                                    return entry_colour(pixel(x, y));
                                }));
                }
            }
        }
    }
}

// Direct colour: the pixel's bytes little-endian, each component through its mask.
struct Direct {
    const char* name;
    uint16_t depth;
    uint32_t compression;            // 0: the default masks; 3 and 6: bit fields
    std::vector<uint32_t> masks;     // red, green, blue (and alpha)
    uint32_t (*pack)(uint32_t rgb);  // the stored value of 0xRRGGBB
    bool full_range;                 // any component value survives, not only 0 and 255
};

Bytes direct_rows(const Direct& d, int32_t width, int32_t height, const Pixel& colour_of) {
    Bytes rows;
    for (int32_t y = height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = d.pack(uint32_t(colour_of(x, y)));
            for (int b = 0; b < d.depth / 8; ++b) {
                rows.push_back(uint8_t(v >> (8 * b)));
            }
        }
        while (rows.size() % 4 != 0) {
            rows.push_back(0);
        }
    }
    return rows;
}

TEST(BmpDecode, DirectColourDepthsAndBitFields) {
    const Direct cases[] = {
        {"24 bits", 24, 0, {}, [](uint32_t c) { return c; }, true},
        {"32 bits", 32, 0, {}, [](uint32_t c) { return c | 0x5A000000; }, true},
        {"16 bits 5-5-5",
         16,
         0,
         {},
         [](uint32_t c) { return (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31); },
         false},
        {"16 bits 5-6-5",
         16,
         3,
         {0xF800, 0x07E0, 0x001F},
         [](uint32_t c) { return (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31); },
         false},
        {"32 bits blue high",
         32,
         3,
         {0x0000FF00, 0x00FF0000, 0xFF000000},
         [](uint32_t c) { return (c >> 16 & 255) << 8 | (c >> 8 & 255) << 16 | (c & 255) << 24; },
         true},
    };
    for (const Direct& c : cases) {
        for (int32_t width : {1, 3, 5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", width " << width);
            // Components of 0 and 255 only where a 5- or 6-bit field holds them.
            const Pixel colour = [&c](int32_t x, int32_t y) {
                const uint32_t full = entry_colour(x * 5 + y);
                const uint32_t bits = uint32_t(x * 3 + y) % 8;
                return int(c.full_range ? full
                                        : (bits & 4 ? 0xFF0000 : 0) | (bits & 2 ? 0xFF00 : 0) |
                                              (bits & 1 ? 0xFF : 0));
            };
            BmpFile bmp{width, 2, c.depth, make_palette({}), direct_rows(c, width, 2, colour)};
            bmp.compression = c.compression;
            for (uint32_t mask : c.masks) {  // after the 40-byte header
                bmp.palette.insert(bmp.palette.end(), {uint8_t(mask), uint8_t(mask >> 8),
                                                       uint8_t(mask >> 16), uint8_t(mask >> 24)});
            }
            const DecodedBmp d = decoded(make_bmp(bmp));
            ASSERT_EQ(d.bands, 3);
            EXPECT_TRUE(d.pixels == expected_rgb(width, 2, [&](int32_t x, int32_t y) {
                            return uint32_t(colour(x, y));
                        }));
        }
    }
}

// The alpha mask after a 40-byte header with compression 6, or inside a header of 56
// bytes or more (the V3, V4 and V5 headers) with plain bit fields.
TEST(BmpDecode, AlphaBitFieldsGiveAFourthBand) {
    struct Case {
        uint32_t info_size, compression;
    };
    for (const Case c : {Case{40, 6}, Case{56, 3}, Case{108, 3}, Case{124, 3}}) {
        SCOPED_TRACE(testing::Message() << "header " << c.info_size);
        // Two pixels, 0xAARRGGBB stored as they are with the masks of that order.
        BmpFile bmp{2, 1, 32, {}, {0x30, 0x20, 0x10, 0x80, 0x03, 0x02, 0x01, 0xFF}};
        bmp.compression = c.compression;
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) {
            bmp.palette.insert(bmp.palette.end(), {uint8_t(mask), uint8_t(mask >> 8),
                                                   uint8_t(mask >> 16), uint8_t(mask >> 24)});
        }
        // A larger header holds the masks as its bytes 40 to 55, then zeros.
        bmp.palette.resize(std::max<size_t>(16, c.info_size - 40), 0);
        Bytes file = make_bmp(bmp);
        file[14] = uint8_t(c.info_size);
        const DecodedBmp d = decoded(file);
        ASSERT_EQ(d.bands, 4);
        EXPECT_EQ(d.pixels, (Bytes{0x10, 0x20, 0x30, 0x80, 0x01, 0x02, 0x03, 0xFF}));
    }
}

// RLE from the tests' encoder (runs, and literals of every length from 3), and by
// hand: a literal of odd length with its padding byte, then a run; a delta; an end of
// bitmap before the last rows, which stay black like every pixel the data skips.
TEST(BmpDecode, RunLengthEncodedRows) {
    for (uint16_t depth : {4, 8}) {
        for (int32_t width : {13, 37}) {
            SCOPED_TRACE(testing::Message() << "RLE" << depth << ", width " << width);
            const int values = 1 << depth;
            // Runs of three to five, then busy stretches of odd and even lengths.
            const Pixel pixel = [values](int32_t x, int32_t y) {
                return x % 9 < 4 ? (y * 5 + x / 9) % values : (x * 11 + y * 7) % values;
            };
            BmpFile bmp{width, 9, depth, make_palette(table_of(values)),
                        encode_rle(depth, width, 9, pixel)};
            bmp.compression = depth == 8 ? 1 : 2;
            const DecodedBmp d = decoded(make_bmp(bmp));
            EXPECT_TRUE(d.pixels == expected_rgb(width, 9, [&](int32_t x, int32_t y) {
                            return entry_colour(pixel(x, y));
                        }));
        }
    }
    struct Case {
        const char* name;
        uint16_t depth;
        int32_t width, height;
        Bytes data;
        std::vector<int> top_first;  // each pixel's value, -1 for black
    };
    const Case cases[] = {
        {"RLE8 literal of 3, padded, then a run",
         8,
         6,
         1,
         {0, 3, 7, 8, 9, 0, 2, 5, 0, 1},
         {7, 8, 9, 5, 5, -1}},
        {"RLE4 literal of 5 nibbles in 3 bytes, padded, then a run",
         4,
         9,
         1,
         {0, 5, 0x12, 0x34, 0x50, 0, 3, 0x67, 0, 1},
         {1, 2, 3, 4, 5, 6, 7, 6, -1}},
        {"RLE4 literal of 3 nibbles in 2 bytes, unpadded",
         4,
         5,
         1,
         {0, 3, 0x9A, 0xB0, 2, 0xCD, 0, 1},
         {9, 10, 11, 12, 13}},
        {"a delta right and up, then the end of bitmap",
         8,
         4,
         3,
         {1, 4, 0, 2, 2, 1, 1, 6, 0, 1},
         {-1, -1, -1, -1, -1, -1, -1, 6, 4, -1, -1, -1}},
        {"end of line, the rest of the row black",
         8,
         3,
         2,
         {1, 1, 0, 0, 3, 2, 0, 1},
         {2, 2, 2, 1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp{c.width, c.height, c.depth, make_palette(table_of(1 << c.depth)), c.data};
        bmp.compression = c.depth == 8 ? 1 : 2;
        const DecodedBmp d = decoded(make_bmp(bmp));
        EXPECT_TRUE(d.pixels == expected_rgb(c.width, c.height, [&](int32_t x, int32_t y) {
                        const int v = c.top_first[size_t(y * c.width + x)];
                        return v < 0 ? 0u : entry_colour(v);
                    }));
    }
}

}  // namespace

namespace {

// What the reader cannot read, each refused with its reason before any pixel.
TEST(BmpDecode, WhatItCannotReadIsRefusedWithItsReason) {
    const Bytes palette = make_palette(table_of(256));
    const Bytes rle = {2, 1, 0, 1};  // a run of two, the end of the bitmap
    struct Case {
        const char* name;
        BmpFile bmp;
        const char* reason;
    };
    auto with = [](BmpFile bmp, uint32_t compression) {
        bmp.compression = compression;
        return bmp;
    };
    const Case cases[] = {
        {"3 bits a pixel", {2, 1, 3, palette, {0, 0, 0, 0}}, "an unsupported BMP depth"},
        {"RLE8 stored top line first", with({2, -1, 8, palette, rle}, 1),
         "an unsupported BMP compression"},
        {"RLE4 stored top line first", with({2, -1, 4, palette, {2, 0x11, 0, 1}}, 2),
         "an unsupported BMP compression"},
        {"RLE8 at 4 bits", with({2, 1, 4, palette, rle}, 1), "an unsupported BMP compression"},
        {"JPEG inside", with({2, 1, 24, {}, {0, 0, 0, 0}}, 4), "an unsupported BMP compression"},
        {"no width", {0, 1, 8, palette, {0, 0, 0, 0}}, "a BMP file without pixels"},
        {"no height", {2, 0, 8, palette, {0, 0, 0, 0}}, "a BMP file without pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedBmp out;
        EXPECT_EQ(decode_bmp(make_bmp(c.bmp), 1e6, &out), c.reason);
    }
}

}  // namespace
