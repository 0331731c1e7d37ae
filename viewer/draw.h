// Drawing a bitmap's stored rows on the 16-colour screen.
#pragma once

#include <cstdio>

#include "viewer/bitmap_header.h"

// Draws the rows bottom-up, the first stored row on line height − 1, or top-down from
// line 0 when the height is negative. Returns 0, or the error number of the seek or
// read that failed.
int draw_bitmap(std::FILE* stream, const BitmapInfo& info);
