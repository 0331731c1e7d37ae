// Builds BMP files for the tests, byte by byte as the format lays them out.
#include "tests/support/bmp_builder.h"

namespace {

// Each part of a file is built as its own byte vector, and the parts are joined in file order:
// make_bmp_head lays down the headers and colour table, then make_bmp appends the pixel bytes.
// Those come from pack_rows, which packs pixels into padded rows, or from encode_rle, which passes
// one row at a time to encode_row. Multi-byte header fields go through put16 and put32, low byte
// first, whatever the host's byte order.
void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

// RLE stores a count in one byte, so longer stretches are split over several codes.
constexpr int longest_code = 255;

// Equal pixels from `start` on, at most one code's worth.
int32_t run_length(const std::vector<int>& row, int32_t start) {
    int32_t n = 1;
    while (start + n < int32_t(row.size()) && n < longest_code &&
           row[size_t(start + n)] == row[size_t(start)]) {
        ++n;
    }
    return n;
}

void put_run(Bytes& out, uint16_t depth, int32_t n, int value) {
    out.push_back(uint8_t(n));
    // At depth 4 the byte holds two alternating pixels, so both halves get the value: 5 becomes
    // 0x55. The value must already fit in four bits.
    out.push_back(uint8_t(depth == 4 ? value << 4 | value : value));
}

// n ≥ 3 literal pixels from `start`, padded to an even number of bytes.
void put_literal(Bytes& out, uint16_t depth, const std::vector<int>& row, int32_t start,
                 int32_t n) {
    // A zero byte followed by 0, 1 or 2 is an end of line, an end of bitmap or a delta, which is
    // why a literal needs at least three pixels.
    out.push_back(0);
    out.push_back(uint8_t(n));
    const size_t first = out.size();
    for (int32_t i = 0; i < n; ++i) {
        const int value = row[size_t(start + i)];
        if (depth == 8) {
            out.push_back(uint8_t(value));
        } else if (i % 2 == 0) {
            out.push_back(uint8_t(value << 4));
        } else {
            out.back() |= uint8_t(value);
        }
    }
    // Five pixels at depth 4 take three bytes, so one zero byte follows. The count written above
    // stays 5.
    if ((out.size() - first) % 2 != 0) {
        out.push_back(0);
    }
}

void encode_row(Bytes& out, uint16_t depth, const std::vector<int>& row) {
    const int32_t width = int32_t(row.size());
    for (int32_t x = 0; x < width;) {
        int32_t end = x;
        // Literals stretch until a run of three begins, the row ends or the count is full. For 1 2
        // 7 7 7 at depth 8, end stops at the first 7, and the two pixels before it are too few for
        // a literal. The row becomes 01 01, 01 02, 03 07.
        while (end < width && end - x < longest_code && run_length(row, end) < 3) {
            ++end;
        }
        if (end - x >= 3) {
            put_literal(out, depth, row, x, end - x);
            x = end;
        } else {
            // If end never moved, a run of three or more starts at x. Otherwise one or two stray
            // pixels remain, and they go out as runs of one, one per pass.
            const int32_t n = end > x ? 1 : run_length(row, x);
            put_run(out, depth, n, row[size_t(x)]);
            x += n;
        }
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

Bytes make_bmp_head(const BmpFile& bmp, uint64_t pixel_bytes) {
    const uint32_t info_size = bmp.info_size;
    const bool short_header = info_size == 12;
    // Sizes below 40 other than 12 still get room for 40 bytes, because all those fields are
    // written below. A size of 124 puts the table at 138.
    const uint32_t table_start = short_header ? 26 : 14 + (info_size > 40 ? info_size : 40);
    const uint32_t pixel_offset = bmp.pixel_offset >= 0
                                      ? uint32_t(bmp.pixel_offset)
                                      : table_start + uint32_t(bmp.palette.size());
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    put32(out, uint32_t(table_start + bmp.palette.size() + pixel_bytes));
    put32(out, 0);
    put32(out, pixel_offset);
    put32(out, info_size);
    if (short_header) {
        put16(out, uint16_t(bmp.width));
        put16(out, uint16_t(bmp.height));
        put16(out, 1);
        put16(out, bmp.depth);
    } else {
        put32(out, uint32_t(bmp.width));
        // A negative height keeps its two's complement bits, which the format reads as rows stored
        // top-down.
        put32(out, uint32_t(bmp.height));
        put16(out, 1);
        put16(out, bmp.depth);
        put32(out, bmp.compression);
        put32(out, uint32_t(pixel_bytes));
        put32(out, 2835);  // 72 dots per inch across and down
        put32(out, 2835);
        put32(out, uint32_t(bmp.palette.size() / 4));
        put32(out, 0);
    }
    // Fills a header longer than 40 bytes with zeros. With sizes 12 and 40 the length is already
    // right.
    out.resize(table_start, 0);
    out.insert(out.end(), bmp.palette.begin(), bmp.palette.end());
    // An explicit offset beyond the table is reached with zeros. A smaller one appears in the
    // header but cuts nothing off.
    if (bmp.pixel_offset >= 0 && out.size() < pixel_offset) {
        out.resize(pixel_offset, 0);
    }
    return out;
}

Bytes make_bmp(const BmpFile& bmp) {
    Bytes out = make_bmp_head(bmp, bmp.pixels.size());
    out.insert(out.end(), bmp.pixels.begin(), bmp.pixels.end());
    return out;
}

Bytes make_palette(const std::vector<uint32_t>& rgb, int entry_size) {
    Bytes out;
    for (uint32_t c : rgb) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        if (entry_size == 4) {
            out.push_back(0);
        }
    }
    return out;
}

Bytes pack_rows(uint16_t depth, int32_t width, int32_t height,
                const std::function<int(int32_t x, int32_t y)>& pixel) {
    const int64_t bits = int64_t(width) * depth;
    // Rounds up to whole 32-bit words: 9 pixels at depth 4 are 36 bits, so 8 bytes.
    const int64_t row_length = ((bits + 31) / 32) * 4;
    Bytes out;
    for (int32_t y = height - 1; y >= 0; --y) {
        Bytes row(size_t(row_length), 0);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t bit = int64_t(x) * depth;
            // The leftmost pixel takes the highest bits. At depth 4, x = 3 starts at bit 12: byte
            // 1, shift 0. The mask below keeps an oversized value out of its neighbours.
            const int shift = 8 - depth - int(bit % 8);
            row[size_t(bit / 8)] |= uint8_t((pixel(x, y) & ((1 << depth) - 1)) << shift);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes make_packed_bmp(uint16_t depth, int32_t width, int32_t height,
                      const std::vector<uint32_t>& rgb,
                      const std::function<int(int32_t x, int32_t y)>& pixel) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    bmp.palette = make_palette(rgb);
    bmp.pixels = pack_rows(depth, width, height, pixel);
    return make_bmp(bmp);
}

Bytes encode_rle(uint16_t depth, int32_t width, int32_t height,
                 const std::function<int(int32_t x, int32_t y)>& pixel) {
    Bytes out;
    // One buffer serves all rows, since every element is overwritten before encode_row sees it.
    std::vector<int> row(size_t(width), 0);
    for (int32_t y = height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < width; ++x) {
            row[size_t(x)] = pixel(x, y) & (depth == 4 ? 0x0F : 0xFF);
        }
        encode_row(out, depth, row);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}
