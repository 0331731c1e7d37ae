/* Run-length encoded pixel data, as BMP files store 8-bit (RLE8) and 4-bit (RLE4)
   pictures: decoded into the visible screen's lines, one at a time. */
#ifndef VIEWER_RLE_H
#define VIEWER_RLE_H

#include "machine/types.h"
#include "viewer/bitmap_input.h"

/* Receives one decoded screen line y, its first `columns` columns: as pixels of
   the bitmap's depth when `depth` is 8 (a palette index a byte) or 4 (two a byte,
   the left one in the high nibble), drawn as stored rows are; or, when `depth` is
   0, as colour numbers (0 to 15), for a line where the data left pixels unset. */
typedef void (*DecodedLine)(const uint8_t* pixels, int16_t depth, int32_t columns, int32_t y);

/* Decodes the encoded rows from where the input stands: `depth` 8 for RLE8, 4 for
   RLE4, rows bottom-up (the first decoded row is line rows − 1). Every visible line,
   from line min(rows, 200) − 1 up to line 0, goes to `plot` once, in that order, as
   soon as the decoding has left it; every pixel that the data does not set, and
   every column from `width` on, is colour 0. The work follows the data actually
   there, however many rows the header claims. Returns 0, or the error number of the
   read that failed (the lines after it are not plotted). */
int decode_rle(BitmapInput* input, int16_t depth, int32_t width, uint32_t rows, DecodedLine plot);

#endif
