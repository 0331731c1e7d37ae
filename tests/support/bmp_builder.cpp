// Builds BMP files for the tests, byte by byte as the format lays them out.
#include "tests/support/bmp_builder.h"

namespace {

void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

}  // namespace

Bytes make_bmp_head(const BmpFile& bmp, uint64_t pixel_bytes) {
    const uint32_t info_size = bmp.info_size;
    const uint32_t table_start = 14 + (info_size > 40 ? info_size : 40);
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
    put32(out, uint32_t(bmp.width));
    put32(out, uint32_t(bmp.height));
    put16(out, 1);
    put16(out, bmp.depth);
    put32(out, 0);
    put32(out, uint32_t(pixel_bytes));
    put32(out, 2835);  // 72 dots per inch across and down
    put32(out, 2835);
    put32(out, uint32_t(bmp.palette.size() / 4));
    put32(out, 0);
    out.resize(table_start, 0);
    out.insert(out.end(), bmp.palette.begin(), bmp.palette.end());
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

Bytes make_palette(const std::vector<uint32_t>& rgb) {
    Bytes out;
    for (uint32_t c : rgb) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(0);
    }
    return out;
}

Bytes pack_rows(uint16_t depth, int32_t width, int32_t height,
                const std::function<int(int32_t x, int32_t y)>& pixel) {
    const int64_t bits = int64_t(width) * depth;
    const int64_t row_length = ((bits + 31) / 32) * 4;
    Bytes out;
    for (int32_t y = height - 1; y >= 0; --y) {
        Bytes row(size_t(row_length), 0);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t bit = int64_t(x) * depth;
            const int shift = 8 - depth - int(bit % 8);
            row[size_t(bit / 8)] |= uint8_t((pixel(x, y) & ((1 << depth) - 1)) << shift);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}
