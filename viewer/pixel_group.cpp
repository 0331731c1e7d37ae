// Pixel groups: eight pixels of a stored row become one byte in each of the four
// planes. A 1-bit row is its own plane byte; 4- and 8-bit pixels go through the
// colour reduction one at a time.
#include "viewer/pixel_group.h"

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/registers.h"

namespace {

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
            add_black_pixel(group);
            add_black_pixel(group);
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
            add_black_pixel(group);
        } else {
            map_pixel_8bit(uint8_t(byte), group);
        }
        if (i == 3 && int64_t(x) + 4 >= width) {
            for (int column = 0; column < 4; ++column) {
                add_black_pixel(group);
            }
            break;
        }
    }
    return 1;
}

}  // namespace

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
