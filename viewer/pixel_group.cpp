// Pixel groups: eight pixels of a stored row become one byte in each of the four
// planes. A 1-bit row is its own plane byte; 4- and 8-bit pixels each add their
// palette entry's plane bits, reduced once for the whole palette.
#include "viewer/pixel_group.h"

#include <algorithm>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/registers.h"

namespace {

constexpr int longest_group = 8;

// The stored bytes of the group at column x: one at 1 bit, four at 4 bits, eight at
// 8 bits. The last 8-bit group of a row whose width ends within its first four
// columns takes only four bytes; its last four columns are colour 0.
int group_length(int16_t depth, int32_t x, int32_t width) {
    switch (depth) {
        case 1:
            return 1;
        case 4:
            return 4;
        default:
            return int64_t(x) + 4 >= width ? 4 : 8;
    }
}

GroupBytes group_1bit(const uint8_t* bytes, int64_t present) {
    const uint8_t v = present > 0 ? bytes[0] : 0;
    return {v, v, v, v};
}

// The high nibble is the left pixel.
GroupBytes group_4bit(const uint8_t* bytes, int64_t present) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        if (i < present) {
            bits = bits << 1 | plane_bits.of_4bit[bytes[i] >> 4];
            bits = bits << 1 | plane_bits.of_4bit[bytes[i] & 0x0F];
        } else {
            bits <<= 2;
        }
    }
    return group_of_plane_bits(bits);
}

// A colour number's four bits (blue, green, red, intensity) as plane bits.
struct ColourBits {
    uint32_t of[16];
};

constexpr ColourBits make_colour_bits() {
    ColourBits bits{};
    for (uint32_t colour = 0; colour < 16; ++colour) {
        bits.of[colour] = (colour >> 2 & 1) | (colour >> 1 & 1) << 8 | (colour & 1) << 16 |
                          (colour >> 3 & 1) << 24;
    }
    return bits;
}
constexpr ColourBits colour_bits = make_colour_bits();

// Eight 8-bit pixels all in the file: the common group, eight look-ups and shifts.
GroupBytes whole_group_8bit(const uint8_t* bytes) {
    uint32_t bits = 0;
#pragma GCC unroll 8
    for (int i = 0; i < longest_group; ++i) {
        bits = bits << 1 | plane_bits.of_8bit[bytes[i]];
    }
    return group_of_plane_bits(bits);
}

GroupBytes group_8bit(const uint8_t* bytes, int64_t present, int length) {
    if (length == longest_group && present >= longest_group) {
        return whole_group_8bit(bytes);
    }
    uint32_t bits = 0;
    for (int i = 0; i < length; ++i) {
        bits = bits << 1 | (i < present ? plane_bits.of_8bit[bytes[i]] : 0);
    }
    return group_of_plane_bits(bits << (longest_group - length));
}

int64_t group_start(int16_t depth, int32_t x) {
    return int64_t(x) * depth / 8;
}

// The group at column x from its stored bytes, of which the first `present` are there.
GroupBytes group_from_bytes(int16_t depth, const uint8_t* bytes, int64_t present, int32_t x,
                            int32_t width) {
    switch (depth) {
        case 1:
            return group_1bit(bytes, present);
        case 4:
            return group_4bit(bytes, present);
        default:
            return group_8bit(bytes, present, group_length(depth, x, width));
    }
}

// Planes 0 to 3 carry blue, green, red and intensity; each byte goes to its plane
// alone through the write mask, which is left at plane 3.
inline void write_planes(uint16_t offset, GroupBytes g) {
    select_write_planes(1);
    video_write(offset, g.blue);
    select_write_planes(2);
    video_write(offset, g.green);
    select_write_planes(4);
    video_write(offset, g.red);
    select_write_planes(8);
    video_write(offset, g.intensity);
}

}  // namespace

bool depth_has_groups(int16_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

int64_t groups_length(int16_t depth, int32_t columns, int32_t width) {
    if (columns <= 0) {
        return 0;
    }
    const int32_t last = (columns - 1) / 8 * 8;
    return group_start(depth, last) + group_length(depth, last, width);
}

// What plot_group would do for each group, with the line's offset worked out once.
// The 8-bit groups whose eight bytes are all there and inside the width come first,
// without the checks each other group needs.
void plot_row(int16_t depth, const uint8_t* bytes, int64_t present, int32_t columns, int32_t width,
              int32_t y) {
    if (y < 0 || y >= screen_height) {
        return;
    }
    const uint16_t line = screen_offset(0, int16_t(y));
    const int32_t shown = columns < screen_width ? columns : screen_width;
    int32_t x = 0;
    if (depth == 8) {
        const int64_t whole =
            std::min({int64_t(shown), present - (longest_group - 1), int64_t(width) - 4});
        for (; x < whole; x += 8) {
            write_planes(uint16_t(line + x / 8), whole_group_8bit(bytes + x));
        }
    }
    for (; x < shown; x += 8) {
        const int64_t start = group_start(depth, x);
        write_planes(uint16_t(line + x / 8),
                     group_from_bytes(depth, bytes + start, present - start, x, width));
    }
}

void plot_colour_row(const uint8_t* colours, int32_t columns, int32_t y) {
    if (y < 0 || y >= screen_height) {
        return;
    }
    const uint16_t line = screen_offset(0, int16_t(y));
    const int32_t shown = columns < screen_width ? columns : screen_width;
    for (int32_t x = 0; x < shown; x += 8) {
        uint32_t bits = 0;
#pragma GCC unroll 8
        for (int i = 0; i < longest_group; ++i) {
            bits = bits << 1 | colour_bits.of[colours[x + i] & 0x0F];
        }
        write_planes(uint16_t(line + x / 8), group_of_plane_bits(bits));
    }
}

int read_group(int16_t depth, std::FILE* stream, int32_t x, int32_t width, GroupBytes* group) {
    if (!depth_has_groups(depth)) {
        return 0;
    }
    uint8_t bytes[longest_group];
    const size_t got = std::fread(bytes, 1, size_t(group_length(depth, x, width)), stream);
    *group = group_from_bytes(depth, bytes, int64_t(got), x, width);
    return 1;
}

void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity) {
    if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) {
        return;
    }
    write_planes(screen_offset(int16_t(x), int16_t(y)), {red, green, blue, intensity});
}
