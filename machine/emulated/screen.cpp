// What the emulated monitor shows: the colour number of every screen pixel, formed
// from display memory as the PC1512's adaptor scans it.
#include <cstdint>
#include <vector>

#include "machine/emulated/pc1512.h"

namespace {

int pixel_bit(int plane, int y, int x) {
    const uint8_t byte = machine.planes[plane][screen_offset(int16_t(x), int16_t(y))];
    return (byte >> (7 - (x & 7))) & 1;
}

// Each bit of a plane byte spread to its own byte, the leftmost pixel first: bit 7
// to byte 0 of the result, bit 0 to byte 7.
struct SpreadBits {
    uint64_t lanes[256];
};

constexpr SpreadBits make_spread_bits() {
    SpreadBits spread{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (byte >> (7 - bit) & 1) {
                spread.lanes[byte] |= uint64_t(1) << (8 * bit);
            }
        }
    }
    return spread;
}
constexpr SpreadBits spread_bits = make_spread_bits();

// 16-colour mode: plane k gives bit k of the colour number, counted only where
// bit k of the colour-select register enables that plane. The adaptor fetches one
// byte of each plane for eight pixels at a time, and so does this.
void planar_line(int y, uint8_t* colours) {
    const int line = screen_offset(0, int16_t(y));
    const uint8_t shown = machine.colour_select & colour_value_bits;
    for (int column = 0; column < bytes_per_line; ++column) {
        uint64_t pixels = 0;
        for (int plane = 0; plane < plane_count; ++plane) {
            if (shown & (1 << plane)) {
                pixels |= spread_bits.lanes[machine.planes[plane][line + column]] << plane;
            }
        }
        for (int pixel = 0; pixel < 8; ++pixel) {
            colours[8 * column + pixel] = uint8_t(pixels >> (8 * pixel));
        }
    }
}

// CGA 640 × 200 two-colour mode: a set bit shows the colour-select foreground.
uint8_t monochrome_colour(int y, int x) {
    return pixel_bit(0, y, x) ? (machine.colour_select & colour_value_bits) : 0;
}

// CGA 320 × 200 four-colour mode: two bits a pixel, each screen pixel doubled.
uint8_t four_colour(int y, int x) {
    const int pixel = x / 2;
    const uint8_t byte = machine.planes[0][screen_offset(0, int16_t(y)) + (pixel >> 2)];
    const int value = (byte >> (6 - 2 * (pixel & 3))) & 3;
    if (value == 0) {
        return machine.colour_select & colour_value_bits;
    }
    const bool cyan_magenta = machine.colour_select & colour_palette_set;
    const bool monochrome_burst = machine.mode_select & mode_monochrome;
    static const uint8_t green_red_brown[4] = {0, 2, 4, 6};
    static const uint8_t cyan_magenta_white[4] = {0, 3, 5, 7};
    static const uint8_t cyan_red_white[4] = {0, 3, 4, 7};
    uint8_t colour = monochrome_burst ? cyan_red_white[value]
                     : cyan_magenta   ? cyan_magenta_white[value]
                                      : green_red_brown[value];
    if (machine.colour_select & colour_bright_foreground) {
        colour |= 0x08;
    }
    return colour;
}

}  // namespace

// Text modes show a blank screen: the emulated monitor carries no character set,
// and the programs never wait for a key in text mode.
void machine_fill_screen_colours(std::vector<uint8_t>& colours) {
    colours.assign(screen_width * screen_height, 0);
    const uint8_t mode = machine.mode_select;
    if (!(mode & mode_video_enable) || !(mode & mode_graphics)) {
        return;
    }
    machine_make_text_clear();
    const bool planar = machine_planar_mode();
    const bool high_resolution = mode & mode_high_resolution;
    for (int y = 0; y < screen_height; ++y) {
        if (planar) {
            planar_line(y, &colours[y * screen_width]);
            continue;
        }
        for (int x = 0; x < screen_width; ++x) {
            colours[y * screen_width + x] =
                high_resolution ? monochrome_colour(y, x) : four_colour(y, x);
        }
    }
}

std::vector<uint8_t> machine_screen_colours() {
    std::vector<uint8_t> colours;
    machine_fill_screen_colours(colours);
    return colours;
}
