// The screen layout of the PC1512's 16-colour mode and the plane image: one plane's
// display memory, offsets 0 to 16190, as the plane image file stores it.
#pragma once

#include <cstdint>

constexpr int16_t screen_columns = 640;
constexpr int16_t screen_lines = 200;
constexpr int16_t bytes_per_line = 80;
constexpr int16_t odd_line_bank = 0x2000;

// 0x3F3F bytes: the even lines, the 192 bytes between the banks and the odd lines up
// to offset 16190. The byte at 16191, the last eight pixels of line 199, is never
// part of a plane image.
constexpr int plane_image_size = 16191;
constexpr int plane_image_planes = 4;
// The plane image file: planes 0 to 3 back to back, nothing else.
constexpr int plane_image_file_size = plane_image_size * plane_image_planes;

struct PlaneImage {
    uint8_t bytes[plane_image_size];
};

// Display offset of the byte holding column x (0 to 639) of line y (0 to 199).
constexpr uint16_t screen_offset(int16_t x, int16_t y) {
    return uint16_t(x / 8 + (y / 2) * bytes_per_line + ((y & 1) ? odd_line_bank : 0));
}
