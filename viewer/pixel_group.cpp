// Pixel groups: eight pixels of a stored row become one byte in each of the four
// planes. A 1-bit row is its own plane byte; 4- and 8-bit pixels are looked up in
// the palette and each component sets its plane bit above a fixed threshold.
#include "viewer/pixel_group.h"

#include "display/adaptor.h"
#include "machine/machine.h"

namespace {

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

// Makes room for the next pixel at bit 0 of every accumulator; a pixel that adds
// nothing more is colour 0.
void shift_in_black(GroupBytes* group) {
    group->red = uint8_t(group->red << 1);
    group->green = uint8_t(group->green << 1);
    group->blue = uint8_t(group->blue << 1);
    group->intensity = uint8_t(group->intensity << 1);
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

int read_group_1bit(std::FILE* stream, GroupBytes* group) {
    const int byte = std::fgetc(stream);
    const uint8_t v = byte == EOF ? 0 : uint8_t(byte);
    *group = {v, v, v, v};
    return 1;
}

int read_group_4bit(std::FILE* stream, GroupBytes* group) {
    *group = {};
    for (int i = 0; i < 4; ++i) {
        const int byte = std::fgetc(stream);
        if (byte == EOF) {
            shift_in_black(group);
            shift_in_black(group);
            continue;
        }
        map_pixel_4bit(uint8_t(byte), group);
        map_pixel_4bit(uint8_t(byte << 4), group);
    }
    return 1;
}

// The last group of a row whose width ends within its first four columns takes only
// four bytes; its last four columns are colour 0.
int read_group_8bit(std::FILE* stream, int32_t x, int32_t width, GroupBytes* group) {
    *group = {};
    for (int i = 0; i < 8; ++i) {
        const int byte = std::fgetc(stream);
        if (byte == EOF) {
            shift_in_black(group);
        } else {
            map_pixel_8bit(uint8_t(byte), group);
        }
        if (i == 3 && int64_t(x) + 4 >= width) {
            for (int column = 0; column < 4; ++column) {
                shift_in_black(group);
            }
            break;
        }
    }
    return 1;
}

}  // namespace

Palette palette = {};

// 4-bit rows: a component of 128 or more sets its plane bit.
void map_pixel_4bit(uint8_t value, GroupBytes* group) {
    shift_in_black(group);
    const Rgb e = palette_entry(value >> 4);
    set_pixel(group, e.red >= 128, e.green >= 128, e.blue >= 128, bright(e));
}

// 8-bit rows: a component must exceed 128 to set its plane bit.
void map_pixel_8bit(uint8_t value, GroupBytes* group) {
    shift_in_black(group);
    const Rgb e = palette_entry(value);
    set_pixel(group, e.red > 128, e.green > 128, e.blue > 128, bright(e));
}

bool depth_has_groups(int16_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

int read_group(int16_t depth, std::FILE* stream, int32_t x, int32_t width, GroupBytes* group) {
    switch (depth) {
        case 1:
            return read_group_1bit(stream, group);
        case 4:
            return read_group_4bit(stream, group);
        case 8:
            return read_group_8bit(stream, x, width, group);
        default:
            return 0;
    }
}

// Planes 0 to 3 carry blue, green, red and intensity; each byte goes to its plane
// alone through the write mask, which is left at plane 3.
void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity) {
    if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) {
        return;
    }
    const uint16_t offset = screen_offset(int16_t(x), int16_t(y));
    select_write_planes(1);
    video_write(offset, blue);
    select_write_planes(2);
    video_write(offset, green);
    select_write_planes(4);
    video_write(offset, red);
    select_write_planes(8);
    video_write(offset, intensity);
}
