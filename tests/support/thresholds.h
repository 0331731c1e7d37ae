// The colour number a bitmap's palette colour shows, worked out independently of the
// viewer: a component above 128 (8-bit bitmaps) or of 128 and more (4-bit) sets its
// plane, any component above 192 sets intensity.
#pragma once

#include <cstdint>

inline int threshold_colour(uint32_t rgb, int depth) {
    const int red = int(rgb >> 16 & 0xFF), green = int(rgb >> 8 & 0xFF), blue = int(rgb & 0xFF);
    const int plane = depth == 4 ? 128 : 129;
    const bool bright = red > 192 || green > 192 || blue > 192;
    return (blue >= plane) | (green >= plane) << 1 | (red >= plane) << 2 | bright << 3;
}
