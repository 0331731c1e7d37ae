// One group of eight horizontally adjacent pixels of a stored bitmap row: reading
// its bytes, reducing its colours to the four plane bits of the 16-colour screen by
// fixed thresholds, and plotting it through the plane write mask.
#pragma once

#include <cstdint>
#include <cstdio>

// The bitmap's colour table: 256 entries of blue, green, red, reserved, as the
// file stores them. All zero (black) where the file supplies nothing.
struct Palette {
    uint8_t bytes[1024];
};
extern Palette palette;

// The four plane bytes of a group; bit 7 is the leftmost pixel.
struct GroupBytes {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t intensity;
};

// Add one pixel coloured by palette entry value >> 4 (4-bit rows) or value (8-bit).
void map_pixel_4bit(uint8_t value, GroupBytes* group);
void map_pixel_8bit(uint8_t value, GroupBytes* group);

// True for the depths whose rows are drawn: 1, 4 and 8 bits per pixel.
bool depth_has_groups(int16_t depth);

// Reads the stored bytes of the group at column x (a multiple of 8) of a row of
// `width` pixels. Returns 0 for a depth other than 1, 4 or 8: nothing is read and
// there is no group. Bytes past the end of the file give colour 0.
int read_group(int16_t depth, std::FILE* stream, int32_t x, int32_t width, GroupBytes* group);

// Writes the group's plane bytes at column x, line y; nothing outside the screen.
void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity);
