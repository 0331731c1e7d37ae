/* Colour reduction by fixed thresholds. A component sets its plane bit at 128 or
   more in a 4-bit bitmap but only above 128 in an 8-bit one; any component above
   192 sets intensity in both. */
#include "viewer/colour_reduction.h"

#include <string.h>

#include "machine/machine.h"

#define plane_threshold 128
#define intensity_threshold 192

Palette palette;
PlaneBits plane_bits;

/* Makes room for the next pixel at bit 0 of every accumulator; a pixel that adds
   nothing more is colour 0. */
static void add_black_pixel(GroupBytes* group) {
    group->red = (uint8_t)(group->red << 1);
    group->green = (uint8_t)(group->green << 1);
    group->blue = (uint8_t)(group->blue << 1);
    group->intensity = (uint8_t)(group->intensity << 1);
}

/* Sets bit 0 of an accumulator for each plane whose component reaches `plane_above`
   (127 for 4-bit pixels, 128 for 8-bit ones); intensity for any bright component. */
static void add_pixel(GroupBytes* group, const uint8_t* entry, int plane_above) {
    const uint8_t blue = entry[0];
    const uint8_t green = entry[1];
    const uint8_t red = entry[2];
    add_black_pixel(group);
    group->red |= (uint8_t)(red > plane_above);
    group->green |= (uint8_t)(green > plane_above);
    group->blue |= (uint8_t)(blue > plane_above);
    group->intensity |= (uint8_t)(red > intensity_threshold || green > intensity_threshold ||
                                  blue > intensity_threshold);
}

void map_pixel_4bit(uint8_t value, GroupBytes* group) {
    add_pixel(group, &palette.bytes[(value >> 4) * 4], plane_threshold - 1);
}

void map_pixel_8bit(uint8_t value, GroupBytes* group) {
    add_pixel(group, &palette.bytes[value * 4], plane_threshold);
}

/* Two pixels side by side, the left one shifted on by one bit. */
static void pair_two_pixels(PlanePair* both, const PlanePair* left, const PlanePair* right) {
    both->red_green = (uint16_t)(left->red_green << 1 | right->red_green);
    both->blue_intensity = (uint16_t)(left->blue_intensity << 1 | right->blue_intensity);
}

/* An entry's four plane bits straight into its pair, as add_pixel would set them
   in an empty group: 272 entries at every palette, a few statements each. */
static void reduce_entry(const uint8_t* entry, int plane_above, PlanePair* pair) {
    const uint8_t blue = entry[0];
    const uint8_t green = entry[1];
    const uint8_t red = entry[2];
    const uint16_t intense = (uint16_t)(red > intensity_threshold || green > intensity_threshold ||
                                        blue > intensity_threshold);
    pair->red_green = (uint16_t)((red > plane_above) | (uint16_t)(green > plane_above) << 8);
    pair->blue_intensity = (uint16_t)((blue > plane_above) | intense << 8);
}

void reduce_palette(int16_t entries) {
    int16_t entry;
    for (entry = 0; entry < 16; ++entry) {
        reduce_entry(&palette.bytes[entry * 4], plane_threshold - 1, &plane_bits.of_4bit[entry]);
    }
    plane_bits.bytes_paired = 0;
    for (entry = 0; entry < entries && entry < 256; ++entry) {
        reduce_entry(&palette.bytes[entry * 4], plane_threshold, &plane_bits.of_8bit[entry]);
    }
    /* Entries the colour table does not hold are black: their pairs are 0. */
    if (entry < 256) {
        memset(&plane_bits.of_8bit[entry], 0, (size_t)(256 - entry) * sizeof(PlanePair));
    }
    machine_colours_reduced(&plane_bits.of_8bit[0].red_green, &plane_bits.of_4bit[0].red_green);
}

void pair_4bit_bytes(void) {
    int entry;
    if (plane_bits.bytes_paired) {
        return;
    }
    for (entry = 0; entry < 256; ++entry) {
        pair_two_pixels(&plane_bits.of_4bit_byte[entry], &plane_bits.of_4bit[entry >> 4],
                        &plane_bits.of_4bit[entry & 0x0F]);
    }
    plane_bits.bytes_paired = 1;
}

GroupBytes group_of_pair(PlanePair pair) {
    GroupBytes group;
    group.red = (uint8_t)pair.red_green;
    group.green = (uint8_t)(pair.red_green >> 8);
    group.blue = (uint8_t)pair.blue_intensity;
    group.intensity = (uint8_t)(pair.blue_intensity >> 8);
    return group;
}
