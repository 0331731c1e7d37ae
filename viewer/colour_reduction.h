/* Colour reduction: a bitmap's palette colours brought down to the four plane bits
   of the 16-colour screen (blue, green, red, intensity) by fixed thresholds, one
   pixel at a time into the plane bytes of an eight-pixel group, and the whole
   palette at once into a table for each depth. */
#ifndef VIEWER_COLOUR_REDUCTION_H
#define VIEWER_COLOUR_REDUCTION_H

#include "machine/types.h"

/* The bitmap's colour table: 256 entries of blue, green, red, reserved, as the
   file stores them. All zero (black) where the file supplies nothing. */
typedef struct Palette {
    uint8_t bytes[1024];
} Palette;
extern Palette palette;

/* The four plane bytes of a group; bit 7 is the leftmost pixel. */
typedef struct GroupBytes {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t intensity;
} GroupBytes;

/* Add one pixel coloured by palette entry value >> 4 (4-bit rows) or value (8-bit). */
void map_pixel_4bit(uint8_t value, GroupBytes* group);
void map_pixel_8bit(uint8_t value, GroupBytes* group);

/* Two plane bytes of up to eight pixels side by side in 16 bits: red in bits 0-7
   and green in bits 8-15 of one, blue and intensity of the other. A palette entry's
   pair holds its four plane bits, one in each byte; shifting a pair left one bit and
   adding the next pixel's builds the plane bytes of a group, no byte reaching into
   the next within eight pixels. 16-bit values are what the 8086 shifts and adds in
   one instruction each. */
typedef struct PlanePair {
    uint16_t red_green;
    uint16_t blue_intensity;
} PlanePair;

/* Every palette entry reduced once by each depth's thresholds. */
typedef struct PlaneBits {
    PlanePair of_4bit[16];  /* palette entry 0 to 15, as 4-bit pixels use it */
    PlanePair of_8bit[256]; /* palette entry 0 to 255, as 8-bit pixels use it */
    /* A stored byte of two 4-bit pixels: the left one's (high nibble) plane bits in
       bit 1 of each byte of the pair, the right one's in bit 0, so that a 4-bit row
       is one look-up and two shifts by two for every two pixels. */
    PlanePair of_4bit_byte[256];
    int16_t bytes_paired; /* of_4bit_byte made for this palette */
} PlaneBits;
extern PlaneBits plane_bits;

/* Fills plane_bits from the palette; called whenever the palette has changed, with
   the count of its first entries the bitmap's colour table set (the others are
   black, 0 in every byte). */
void reduce_palette(int16_t entries);

/* Makes of_4bit_byte, if this palette has not made it yet: only 4-bit rows drawn by
   the shared C take it, and other depths need not pay for it. */
void pair_4bit_bytes(void);

/* The plane bytes of eight pixels built in a pair. */
GroupBytes group_of_pair(PlanePair pair);

#endif
