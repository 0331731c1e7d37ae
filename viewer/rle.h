// Run-length encoded pixel data, as BMP files store 8-bit (RLE8) and 4-bit (RLE4)
// pictures: decoded into the colour numbers of the visible screen.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machine/registers.h"

// The colour number (0 to 15) of every pixel the screen shows, line by line. Only
// lines first_set to last_set may hold other colours than 0, so that a decoding
// that sets few lines clears and shows few (an all-zero record holds to this too).
struct ScreenColours {
    uint8_t colour[screen_height][screen_width];
    int32_t first_set;
    int32_t last_set;
};

// Decodes the encoded rows from where the stream stands: `depth` 8 for RLE8, 4 for
// RLE4, rows bottom-up (the first decoded row is line rows − 1). Every pixel that the
// data does not set, and every column from `width` on, is colour 0. The work follows
// the data actually there, however many rows the header claims. Returns 0, or the
// error number of the read that failed.
int decode_rle(std::FILE* stream, int16_t depth, int32_t width, int64_t rows,
               ScreenColours* screen);
