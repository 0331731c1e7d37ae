// The plane image file worked out independently of the programs: its sizes, the
// screen four plane images give, and the file a screen gives.
#pragma once

#include <cstddef>

#include "tests/support/bytes.h"

// One plane image covers display offsets 0 to 16190: both banks of lines up to the
// last group of line 199, whose eight pixels at offset 16191 it never holds.
constexpr size_t plane_size = 16191;
// Four plane images, blue, green, red and intensity, one after another.
constexpr size_t plane_file_size = 4 * plane_size;

// The colour numbers a 640 × 200 screen shows for four plane images of display
// memory (missing bytes count as 0), as the PC1512's 16-colour mode forms them.
Bytes colours_from_planes(const Bytes& plane_file);

// The plane image file for a 640 × 200 screen of colour numbers: plane k holds bit k
// of every colour number, even lines from offset 0, odd lines from 0x2000.
Bytes plane_file_of(const Bytes& screen);

// The screen as its plane image file keeps it: the eight pixels at display offset
// 16191, which no plane image holds, as colour 0.
Bytes screen_kept_in_planes(Bytes screen);

// Bytes that vary from offset to offset and from plane to plane, so that every
// colour number turns up on the screen and its screenshot hardly compresses.
Bytes varied_planes(size_t size);
