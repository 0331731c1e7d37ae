// One group of eight horizontally adjacent pixels of a stored bitmap row: reading
// its bytes, each depth's way, and plotting its plane bytes through the plane write
// mask. The colours are reduced in colour_reduction.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "viewer/colour_reduction.h"

// True for the depths whose rows are drawn: 1, 4 and 8 bits per pixel.
bool depth_has_groups(int16_t depth);

// Reads the stored bytes of the group at column x (a multiple of 8) of a row of
// `width` pixels. Returns 0 for a depth other than 1, 4 or 8: nothing is read and
// there is no group. Bytes past the end of the file give colour 0.
int read_group(int16_t depth, std::FILE* stream, int32_t x, int32_t width, GroupBytes* group);

// Writes the group's plane bytes at column x, line y; nothing outside the screen.
void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity);
