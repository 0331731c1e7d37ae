// BMP files made by the project itself, for the tests, the benchmarks, the fuzz seeds
// and the bundled test card: a file from its header fields, colour table and stored
// rows, and stored rows packed from a picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/bytes.h"

struct BmpFile {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t depth = 8;
    Bytes palette;              // raw colour table bytes: blue, green, red (and reserved, but for
                                // the 12-byte information header)
    Bytes pixels;               // the stored rows, or the encoded data, as the file holds them
    uint32_t info_size = 40;    // 12: the short header; more than 40 adds zero bytes
    uint32_t compression = 0;   // 1 RLE8, 2 RLE4 (not in the 12-byte header)
    int64_t pixel_offset = -1;  // -1: right after the headers and the colour table
};

// The whole file: 14-byte file header, information header, colour table, pixels. The
// 12-byte header holds the width, height and depth in 16 bits.
Bytes make_bmp(const BmpFile& bmp);

// The file up to where its stored rows begin, for a writer that puts `pixel_bytes`
// bytes of rows there itself (a sparse file, say); `bmp.pixels` is not used.
Bytes make_bmp_head(const BmpFile& bmp, uint64_t pixel_bytes);

// Palette entries from 0xRRGGBB values; 3-byte entries for the 12-byte header.
Bytes make_palette(const std::vector<uint32_t>& rgb, int entry_size = 4);

// Stored rows, bottom-up, each padded to a multiple of 4 bytes, for a picture whose
// pixel (x, y) (y = 0 the top line) has the value `pixel(x, y)`: a palette index for
// depths 4 and 8, 0 or 1 for depth 1.
Bytes pack_rows(uint16_t depth, int32_t width, int32_t height,
                const std::function<int(int32_t x, int32_t y)>& pixel);

// The whole file of a picture as pack_rows stores it, with a colour table of `rgb`
// (0xRRGGBB, 4-byte entries) and the 40-byte information header.
Bytes make_packed_bmp(uint16_t depth, int32_t width, int32_t height,
                      const std::vector<uint32_t>& rgb,
                      const std::function<int(int32_t x, int32_t y)>& pixel);

// RLE8 (depth 8) or RLE4 (depth 4) data for the same picture, bottom-up: three or more
// equal pixels as a run, others as literals, every row closed by an end of line and
// the picture by an end of bitmap.
Bytes encode_rle(uint16_t depth, int32_t width, int32_t height,
                 const std::function<int(int32_t x, int32_t y)>& pixel);
