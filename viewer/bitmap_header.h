/* The start of a BMP file: its file and information header (54 bytes, or 26 with the
   short 12-byte information header) and its colour table, leaving the input at the
   pixel data. */
#ifndef VIEWER_BITMAP_HEADER_H
#define VIEWER_BITMAP_HEADER_H

#include "machine/types.h"
#include "viewer/bitmap_input.h"

#define bitmap_header_size 54

/* The 54 header bytes as the file stores them, little-endian. */
typedef struct BitmapHeader {
    uint8_t bytes[bitmap_header_size];
} BitmapHeader;
extern BitmapHeader bitmap_header;

/* How the pixel data is laid out: stored rows, or run-length encoded 8- or 4-bit rows. */
typedef enum Compression { compression_stored, compression_rle8, compression_rle4 } Compression;

typedef struct BitmapInfo {
    int32_t width;
    int32_t height; /* as the header holds it: negative for rows stored top-down */
    int16_t depth;
    Compression compression;
    uint32_t rows;         /* the number of rows, |height| */
    int16_t top_down;      /* 1: the first stored row is the top line */
    uint32_t row_length;   /* bytes from the start of one stored row to the next */
    FileOffset pixel_data; /* file position of the first stored row */
    int read_error;        /* after read_failed: the error number of the failed read or seek */
} BitmapInfo;

typedef enum HeaderResult {
    header_ok,
    not_a_bitmap,            /* no "BM" signature, or shorter than the header */
    too_deep,                /* more than 8 bits per pixel */
    unsupported_compression, /* neither stored rows nor RLE8 at 8 bits, RLE4 at 4 */
    read_failed              /* the input failed to read or seek; read_error tells why */
} HeaderResult;

/* Back to the state at program start: the header template and an all-black palette. */
void reset_bitmap_state(void);

/* Bytes of one stored row of `width` pixels at `depth` bits, padded to 4 bytes; 0 for
   a width of 0 or less. */
uint32_t row_length_for(int16_t depth, int32_t width);

HeaderResult read_bitmap_header(BitmapInput* input, BitmapInfo* info);

#endif
