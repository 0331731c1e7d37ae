// Opening a picture with libvips: any format it reads but through ImageMagick, a
// BMP through picprep's own reader, decoded at a reduced size where the format can
// do it at no cost in quality, with limits that keep a hostile file to bounded
// time and memory. libvips's C++ API throws its errors: they are caught in this
// module and in fitting, where libvips is called, and become the reason returned.
#pragma once

#include <string>
#include <vips/vips8>

// The most pixels a decoded picture may have: a 24-megapixel photo and far more fit,
// a header claiming 100,000 × 100,000 does not.
constexpr double picture_pixel_limit = 268435456.0;  // 2^28

// A picture held whole in memory has a lower limit: a BMP, which picprep's own reader
// decodes whole, and a progressive JPEG, whose every coefficient libjpeg keeps at the
// full size however much it shrinks the decode (six bytes a pixel at most).
constexpr double whole_pixel_limit = 67108864.0;  // 2^26
constexpr double bmp_pixel_limit = whole_pixel_limit;

// libvips's error text without its "VipsSomething: " prefixes, on one printable line.
std::string picture_error_text(const char* text);

// Starts libvips for picprep: ImageMagick's loader and the loaders libvips marks
// untrusted are blocked (but SVG, PDF and PNM), no operation is cached, libvips's
// warnings are kept off the terminal, and `threads` work on each picture.
bool start_reading(const char* program, int threads);

// An SVG or PDF page is rendered at about twice the size it is resampled to; one
// whose render at the smallest scale would still be larger is refused.
constexpr double vector_pixel_limit = 16777216.0;  // 2^24

// Only a regular file is read: a pipe, a FIFO or a device could be read only once, or
// never end, and libvips reads a picture more than once. Returns "" or the reason.
std::string regular_file_reason(const std::string& path);

// Opens `path` for one top-to-bottom pass. `reduction` is how many times smaller
// than its full size the picture may be decoded (a JPEG by 2, 4 or 8, a WebP by any
// factor); below 1 a vector picture (SVG, PDF) is rendered that much larger. The
// decode never goes below its full size for other formats. Returns "" or the reason
// the picture cannot be read. With `header_only` the picture is opened at its full
// size for its size and metadata alone, and no limit is checked.
std::string open_picture(const std::string& path, double reduction, vips::VImage* image,
                         bool header_only = false);

// True for a picture open_picture decoded whole at its full size already (a BMP):
// opening it again would only decode it again.
bool decoded_whole(const vips::VImage& image);
