// picprep's own reader of BMP files, which libvips reads only through ImageMagick:
// every depth (1, 2, 4 and 8 bits with a colour table, 16, 24 and 32 bits direct),
// stored rows bottom-up or top-down, RLE4 and RLE8, bit fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A decoded bitmap: 8-bit RGB, or RGBA when its bit fields give alpha, top line first.
struct DecodedBmp {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<uint8_t> pixels;
};

// True when `path` starts with "BM". `reason` is set when the file cannot be opened
// or read at all (the system's error text).
bool is_bmp_file(const std::string& path, std::string* reason);

// Decodes a whole BMP file held in `file`; one of more than `pixel_limit` pixels is
// refused before any is decoded. Returns "" or the reason it cannot be read.
std::string decode_bmp(const std::vector<uint8_t>& file, double pixel_limit, DecodedBmp* out);

// Reads the file at `path` and decodes it.
std::string read_bmp_file(const std::string& path, double pixel_limit, DecodedBmp* out);
