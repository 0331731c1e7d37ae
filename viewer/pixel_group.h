/* One group of eight horizontally adjacent pixels of a stored bitmap row: its bytes,
   each depth's way, and plotting its plane bytes through the plane write mask. The
   colours are reduced in colour_reduction.h. */
#ifndef VIEWER_PIXEL_GROUP_H
#define VIEWER_PIXEL_GROUP_H

#include <stdio.h>

#include "machine/registers.h"
#include "machine/types.h"
#include "viewer/colour_reduction.h"

/* 1 for the depths whose rows are drawn: 1, 4 and 8 bits per pixel. */
int16_t depth_has_groups(int16_t depth);

/* The bytes of a row of `width` pixels that the groups of its first `columns`
   columns (at most the screen's 640) take, one group after the other from the
   row's start. */
int16_t groups_length(int16_t depth, int32_t columns, int32_t width);

/* Plots the groups of the first `columns` columns of line y from the stored bytes
   of a row of `width` pixels, of which the first `present` are there; the rest lie
   past the end of the file and give colour 0. The colours come from plane_bits. The
   line is packed first and each plane then written in one block through its write
   mask, which is left at plane 3. */
void plot_row(int16_t depth, const uint8_t* bytes, int32_t present, int32_t columns, int32_t width,
              int32_t y);

/* A line of colour 0: for a stored row that starts at or past the end of the file,
   which holds no pixels and is not read, and for a decoded line the data did not
   set. */
extern const uint8_t black_line[screen_width];

/* Plots the first `columns` columns of line y from their colour numbers (0 to 15). */
void plot_colour_row(const uint8_t* colours, int32_t columns, int32_t y);

/* Draws screen line y from its plane bytes as the machine made them, plane k of
   group g at planes[80 k + g], the groups of its first `columns` columns. */
void plot_planes(const uint8_t* planes, int32_t columns, int32_t y);

/* Reads the stored bytes of the group at column x (a multiple of 8) of a row of
   `width` pixels. Returns 0 for a depth other than 1, 4 or 8: nothing is read and
   there is no group. Bytes past the end of the file give colour 0. */
int16_t read_group(int16_t depth, FILE* stream, int32_t x, int32_t width, GroupBytes* group);

/* Writes the group's plane bytes at column x, line y; nothing outside the screen. */
void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity);

#endif
