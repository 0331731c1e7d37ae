/* Pixel groups: eight pixels of a stored row become one byte in each of the four
   planes. A 1-bit row is its own plane byte; 4- and 8-bit pixels each add their
   palette entry's plane bits, reduced once for the whole palette. */
#include "viewer/pixel_group.h"

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/registers.h"

#define longest_group 8

/* One screen line packed plane by plane: blue, green, red, intensity, as planes 0
   to 3 carry them. */
typedef struct LinePlanes {
    uint8_t plane[plane_count][bytes_per_line];
} LinePlanes;

/* A colour number's four bits (blue, green, red, intensity) as plane bits. */
static const uint32_t colour_bits[16] = {
    0x00000000UL, 0x00010000UL, 0x00000100UL, 0x00010100UL, 0x00000001UL, 0x00010001UL,
    0x00000101UL, 0x00010101UL, 0x01000000UL, 0x01010000UL, 0x01000100UL, 0x01010100UL,
    0x01000001UL, 0x01010001UL, 0x01000101UL, 0x01010101UL,
};

const uint8_t black_line[screen_width] = {0};

/* The stored bytes of the group at column x: one at 1 bit, four at 4 bits, eight at
   8 bits. The last 8-bit group of a row whose width ends within its first four
   columns takes only four bytes; its last four columns are colour 0. */
static int16_t group_length(int16_t depth, int32_t x, int32_t width) {
    if (depth == 1) {
        return 1;
    }
    if (depth == 4) {
        return 4;
    }
    return width < 4 || x >= width - 4 ? 4 : 8;
}

static uint32_t bits_1bit(const uint8_t* bytes, int32_t present) {
    const uint32_t v = present > 0 ? bytes[0] : 0;
    return v | v << 8 | v << 16 | v << 24;
}

/* The high nibble is the left pixel. */
static uint32_t bits_4bit(const uint8_t* bytes, int32_t present) {
    uint32_t bits = 0;
    int i;
    for (i = 0; i < 4; ++i) {
        if (i < present) {
            bits = bits << 1 | plane_bits.of_4bit[bytes[i] >> 4];
            bits = bits << 1 | plane_bits.of_4bit[bytes[i] & 0x0F];
        } else {
            bits <<= 2;
        }
    }
    return bits;
}

/* Eight 8-bit pixels all in the file: the common group, eight look-ups and shifts. */
static uint32_t whole_bits_8bit(const uint8_t* bytes) {
    uint32_t bits = 0;
    int i;
#pragma GCC unroll 8
    for (i = 0; i < longest_group; ++i) {
        bits = bits << 1 | plane_bits.of_8bit[bytes[i]];
    }
    return bits;
}

static uint32_t bits_8bit(const uint8_t* bytes, int32_t present, int16_t length) {
    uint32_t bits = 0;
    int i;
    if (length == longest_group && present >= longest_group) {
        return whole_bits_8bit(bytes);
    }
    for (i = 0; i < length; ++i) {
        bits = bits << 1 | (i < present ? plane_bits.of_8bit[bytes[i]] : 0);
    }
    return bits << (longest_group - length);
}

/* Byte offset of the group at column x within its stored row. */
static int16_t group_start(int16_t depth, int16_t x) {
    return (int16_t)(x / 8 * depth);
}

/* The group at column x from its stored bytes, of which the first `present` are there. */
static uint32_t bits_from_bytes(int16_t depth, const uint8_t* bytes, int32_t present, int32_t x,
                                int32_t width) {
    if (depth == 1) {
        return bits_1bit(bytes, present);
    }
    if (depth == 4) {
        return bits_4bit(bytes, present);
    }
    return bits_8bit(bytes, present, group_length(depth, x, width));
}

static void put_group(LinePlanes* line, int16_t at, uint32_t bits) {
    line->plane[0][at] = (uint8_t)(bits >> 16);
    line->plane[1][at] = (uint8_t)(bits >> 8);
    line->plane[2][at] = (uint8_t)bits;
    line->plane[3][at] = (uint8_t)(bits >> 24);
}

/* Each plane's bytes go to that plane alone through the write mask, one block move
   a plane: four port writes a line rather than four a group. The mask is left at
   plane 3. */
static void write_line(int32_t y, const LinePlanes* line, int16_t count) {
    const uint16_t offset = screen_offset(0, (int16_t)y);
    int16_t plane;
    for (plane = 0; plane < plane_count; ++plane) {
        select_write_planes((int16_t)(1 << plane));
        video_write_block(offset, line->plane[plane], (uint16_t)count);
    }
}

/* The screen columns of a line of `columns` shown, as a count of whole groups. */
static int16_t shown_groups(int32_t columns) {
    const int32_t shown = columns < screen_width ? columns : screen_width;
    return (int16_t)(shown > 0 ? (shown + 7) / 8 : 0);
}

/* Planes 0 to 3 carry blue, green, red and intensity; each byte goes to its plane
   alone through the write mask, which is left at plane 3. */
static void write_planes(uint16_t offset, GroupBytes g) {
    select_write_planes(1);
    video_write(offset, g.blue);
    select_write_planes(2);
    video_write(offset, g.green);
    select_write_planes(4);
    video_write(offset, g.red);
    select_write_planes(8);
    video_write(offset, g.intensity);
}

int16_t depth_has_groups(int16_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

int16_t groups_length(int16_t depth, int32_t columns, int32_t width) {
    int16_t last;
    if (columns <= 0) {
        return 0;
    }
    if (columns > screen_width) {
        columns = screen_width;
    }
    last = (int16_t)((columns - 1) / 8 * 8);
    return (int16_t)(group_start(depth, last) + group_length(depth, (int32_t)last, width));
}

/* The 8-bit groups whose eight bytes are all there and inside the width come first,
   without the checks each other group needs. */
void plot_row(int16_t depth, const uint8_t* bytes, int32_t present, int32_t columns, int32_t width,
              int32_t y) {
    LinePlanes line;
    const int16_t groups = shown_groups(columns);
    int16_t group = 0;
    int16_t start;
    if (y < 0 || y >= screen_height || groups == 0) {
        return;
    }
    if (depth == 8) {
        for (; group < groups && (int32_t)group * 8 + longest_group <= present &&
               (int32_t)group * 8 + 4 < width;
             ++group) {
            put_group(&line, group, whole_bits_8bit(bytes + group * longest_group));
        }
    }
    for (; group < groups; ++group) {
        start = group_start(depth, (int16_t)(group * 8));
        put_group(&line, group,
                  bits_from_bytes(depth, bytes + start, (int32_t)(present - start),
                                  (int32_t)group * 8, width));
    }
    write_line(y, &line, groups);
}

void plot_colour_row(const uint8_t* colours, int32_t columns, int32_t y) {
    LinePlanes line;
    const int16_t groups = shown_groups(columns);
    int16_t group;
    int i;
    uint32_t bits;
    if (y < 0 || y >= screen_height || groups == 0) {
        return;
    }
    for (group = 0; group < groups; ++group) {
        bits = 0;
#pragma GCC unroll 8
        for (i = 0; i < longest_group; ++i) {
            bits = bits << 1 | colour_bits[colours[group * 8 + i] & 0x0F];
        }
        put_group(&line, group, bits);
    }
    write_line(y, &line, groups);
}

int16_t read_group(int16_t depth, FILE* stream, int32_t x, int32_t width, GroupBytes* group) {
    uint8_t bytes[longest_group];
    size_t got;
    if (!depth_has_groups(depth)) {
        return 0;
    }
    got = fread(bytes, 1, (size_t)group_length(depth, x, width), stream);
    *group = group_of_plane_bits(bits_from_bytes(depth, bytes, (int32_t)got, x, width));
    return 1;
}

void plot_group(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity) {
    GroupBytes group;
    if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) {
        return;
    }
    group.red = red;
    group.green = green;
    group.blue = blue;
    group.intensity = intensity;
    write_planes(screen_offset((int16_t)x, (int16_t)y), group);
}
