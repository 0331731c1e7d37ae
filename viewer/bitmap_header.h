// The start of a BMP file: its file and information header (54 bytes, or 26 with the
// short 12-byte information header) and its colour table, leaving the stream at the
// pixel data.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int bitmap_header_size = 54;

// The 54 header bytes as the file stores them, little-endian.
struct BitmapHeader {
    uint8_t bytes[bitmap_header_size];
};
extern BitmapHeader bitmap_header;

// How the pixel data is laid out: stored rows, or run-length encoded 8- or 4-bit rows.
enum class Compression { stored, rle8, rle4 };

struct BitmapInfo {
    int32_t width;
    int32_t height;  // as the header holds it: negative for rows stored top-down
    int16_t depth;
    Compression compression;
    int64_t rows;        // the number of rows, |height|
    bool top_down;       // the first stored row is the top line
    int64_t row_length;  // bytes from the start of one stored row to the next
    int64_t pixel_data;  // file position of the first stored row
    int read_error;      // after read_failed: the error number of the failed read or seek
};

enum class HeaderResult {
    ok,
    not_a_bitmap,             // no "BM" signature, or shorter than the header
    too_deep,                 // more than 8 bits per pixel
    unsupported_compression,  // neither stored rows nor RLE8 at 8 bits, RLE4 at 4
    read_failed,              // the stream failed to read or seek; read_error tells why
};

// Back to the state at program start: the header template and an all-black palette.
void reset_bitmap_state();

// Bytes of one stored row of `width` pixels at `depth` bits, padded to 4 bytes.
int64_t row_length_for(int16_t depth, int32_t width);

HeaderResult read_bitmap_header(std::FILE* stream, BitmapInfo* info);
