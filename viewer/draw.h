/* Drawing a bitmap's stored rows on the 16-colour screen. */
#ifndef VIEWER_DRAW_H
#define VIEWER_DRAW_H

#include "viewer/bitmap_header.h"
#include "viewer/bitmap_input.h"

/* Draws the rows bottom-up, the first stored row on line height − 1, or top-down from
   line 0 when the height is negative. Returns 0, or the error number of the seek or
   read that failed. */
int draw_bitmap(BitmapInput* input, const BitmapInfo* info);

#endif
