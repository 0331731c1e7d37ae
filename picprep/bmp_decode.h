// picprep's own reader of BMP files for libvips, which reads them only through
// ImageMagick: every depth (1, 2, 4 and 8 bits with a colour table, 16, 24 and 32
// bits direct), stored rows bottom-up or top-down, RLE4 and RLE8, bit fields.
#pragma once

#include <string>
#include <vips/vips8>

// True when `path` starts with "BM". `reason` is set when the file cannot be opened
// or read at all (the system's error text).
bool is_bmp_file(const std::string& path, std::string* reason);

// Decodes the BMP at `path` into an 8-bit sRGB picture, with alpha when its bit
// fields give one. Returns "" or the reason it cannot be read.
std::string decode_bmp(const std::string& path, double pixel_limit, vips::VImage* image);
