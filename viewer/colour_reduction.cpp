// Colour reduction by fixed thresholds. A component sets its plane bit at 128 or
// more in a 4-bit bitmap but only above 128 in an 8-bit one; any component above
// 192 sets intensity in both.
#include "viewer/colour_reduction.h"

namespace {

constexpr uint8_t plane_threshold = 128;
constexpr uint8_t intensity_threshold = 192;

struct Rgb {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
};

Rgb palette_entry(uint8_t index) {
    const uint8_t* entry = &palette.bytes[index * 4];
    return {entry[0], entry[1], entry[2]};
}

void set_pixel(GroupBytes* group, bool red, bool green, bool blue, bool intensity) {
    group->red |= red;
    group->green |= green;
    group->blue |= blue;
    group->intensity |= intensity;
}

bool bright(const Rgb& e) {
    return e.red > intensity_threshold || e.green > intensity_threshold ||
           e.blue > intensity_threshold;
}

// Makes room for the next pixel at bit 0 of every accumulator; a pixel that adds
// nothing more is colour 0.
void add_black_pixel(GroupBytes* group) {
    group->red = uint8_t(group->red << 1);
    group->green = uint8_t(group->green << 1);
    group->blue = uint8_t(group->blue << 1);
    group->intensity = uint8_t(group->intensity << 1);
}

uint32_t plane_bits_of(const GroupBytes& pixel) {
    return uint32_t(pixel.red) | uint32_t(pixel.green) << 8 | uint32_t(pixel.blue) << 16 |
           uint32_t(pixel.intensity) << 24;
}

}  // namespace

Palette palette = {};
PlaneBits plane_bits = {};

void map_pixel_4bit(uint8_t value, GroupBytes* group) {
    add_black_pixel(group);
    const Rgb e = palette_entry(value >> 4);
    set_pixel(group, e.red >= plane_threshold, e.green >= plane_threshold,
              e.blue >= plane_threshold, bright(e));
}

void map_pixel_8bit(uint8_t value, GroupBytes* group) {
    add_black_pixel(group);
    const Rgb e = palette_entry(value);
    set_pixel(group, e.red > plane_threshold, e.green > plane_threshold, e.blue > plane_threshold,
              bright(e));
}

void reduce_palette() {
    for (int entry = 0; entry < 16; ++entry) {
        GroupBytes pixel{};
        map_pixel_4bit(uint8_t(entry << 4), &pixel);
        plane_bits.of_4bit[entry] = plane_bits_of(pixel);
    }
    for (int entry = 0; entry < 256; ++entry) {
        GroupBytes pixel{};
        map_pixel_8bit(uint8_t(entry), &pixel);
        plane_bits.of_8bit[entry] = plane_bits_of(pixel);
    }
}
