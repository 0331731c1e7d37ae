// Colour reduction: a bitmap's palette colours brought down to the four plane bits
// of the 16-colour screen (blue, green, red, intensity) by fixed thresholds, one
// pixel at a time into the plane bytes of an eight-pixel group.
#pragma once

#include <cstdint>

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

// Add one pixel of colour 0, for a column that the file does not supply.
void add_black_pixel(GroupBytes* group);
