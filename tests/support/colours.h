// Colours worked out independently of the programs: the colour number a bitmap's
// palette colour shows, a colour table that shows each colour number, and the
// colour the monitor shows for each.
#pragma once

#include <cstdint>
#include <vector>

// The PC1512's RGBI colours, as its monitor shows colour numbers 0 to 15.
constexpr uint32_t rgbi[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A component above 128 (8-bit bitmaps) or of 128 and more (4-bit) sets its plane,
// any component above 192 sets intensity.
inline int threshold_colour(uint32_t rgb, int depth) {
    const int red = int(rgb >> 16 & 0xFF), green = int(rgb >> 8 & 0xFF), blue = int(rgb & 0xFF);
    const int plane = depth == 4 ? 128 : 129;
    const bool bright = red > 192 || green > 192 || blue > 192;
    return (blue >= plane) | (green >= plane) << 1 | (red >= plane) << 2 | bright << 3;
}

// A 4-bit colour table whose entry k the thresholds turn into colour number k: 128
// sets a plane, 255 sets it and intensity. Entry 8 shows colour 0, since intensity
// never comes without a plane.
inline std::vector<uint32_t> colour_number_table() {
    std::vector<uint32_t> table;
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t level = (colour & 8) ? 0xFF : 0x80;
        table.push_back(((colour & 4) ? level << 16 : 0) | ((colour & 2) ? level << 8 : 0) |
                        ((colour & 1) ? level : 0));
    }
    return table;
}
