/* Pixel groups: eight pixels of a stored row become one byte in each of the four
   planes. A 1-bit row is its own plane byte; 4- and 8-bit pixels each add their
   palette entry's plane bits, reduced once for the whole palette. */
#include "viewer/pixel_group.h"

#include <string.h>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/registers.h"

#define longest_group 8

/* One screen line packed plane by plane: blue, green, red, intensity, as planes 0
   to 3 carry them. */
typedef struct LinePlanes {
    uint8_t plane[plane_count][bytes_per_line];
} LinePlanes;

/* A colour number's four bits (blue, green, red, intensity) as a plane pair. */
static const PlanePair colour_pairs[16] = {
    {0x0000, 0x0000}, {0x0000, 0x0001}, {0x0100, 0x0000}, {0x0100, 0x0001},
    {0x0001, 0x0000}, {0x0001, 0x0001}, {0x0101, 0x0000}, {0x0101, 0x0001},
    {0x0000, 0x0100}, {0x0000, 0x0101}, {0x0100, 0x0100}, {0x0100, 0x0101},
    {0x0001, 0x0100}, {0x0001, 0x0101}, {0x0101, 0x0100}, {0x0101, 0x0101},
};

/* colour_pairs for every byte value, by its low four bits: a colour line is then
   walked as an 8-bit row is. Filled on the first colour line. */
static PlanePair colour_pairs_of_byte[256];
static int16_t colour_pairs_filled;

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

/* Adds one pixel's plane pair to a group's. */
static void add_pixel(PlanePair* group, const PlanePair* pixel) {
    group->red_green = (uint16_t)(group->red_green << 1 | pixel->red_green);
    group->blue_intensity = (uint16_t)(group->blue_intensity << 1 | pixel->blue_intensity);
}

/* Shifts `count` pixels of colour 0 into a group. */
static void add_black(PlanePair* group, int count) {
    group->red_green = (uint16_t)(group->red_green << count);
    group->blue_intensity = (uint16_t)(group->blue_intensity << count);
}

static PlanePair pair_1bit(const uint8_t* bytes, int32_t present) {
    PlanePair group;
    const uint16_t v = present > 0 ? bytes[0] : 0;
    group.red_green = group.blue_intensity = (uint16_t)(v | v << 8);
    return group;
}

/* The high nibble is the left pixel. */
static PlanePair pair_4bit(const uint8_t* bytes, int32_t present) {
    PlanePair group;
    int i;
    group.red_green = group.blue_intensity = 0;
    for (i = 0; i < 4; ++i) {
        if (i < present) {
            add_pixel(&group, &plane_bits.of_4bit[bytes[i] >> 4]);
            add_pixel(&group, &plane_bits.of_4bit[bytes[i] & 0x0F]);
        } else {
            add_black(&group, 2);
        }
    }
    return group;
}

static PlanePair pair_8bit(const uint8_t* bytes, int32_t present, int16_t length) {
    PlanePair group;
    int i;
    group.red_green = group.blue_intensity = 0;
    for (i = 0; i < length; ++i) {
        if (i < present) {
            add_pixel(&group, &plane_bits.of_8bit[bytes[i]]);
        } else {
            add_black(&group, 1);
        }
    }
    add_black(&group, longest_group - length);
    return group;
}

/* Byte offset of the group at column x within its stored row. */
static int16_t group_start(int16_t depth, int16_t x) {
    return (int16_t)(x / 8 * depth);
}

/* The group at column x from its stored bytes, of which the first `present` are there. */
static PlanePair pair_from_bytes(int16_t depth, const uint8_t* bytes, int32_t present, int32_t x,
                                 int32_t width) {
    if (depth == 1) {
        return pair_1bit(bytes, present);
    }
    if (depth == 4) {
        return pair_4bit(bytes, present);
    }
    return pair_8bit(bytes, present, group_length(depth, x, width));
}

/* Structures go by address: bcc miscompiles a local structure passed by value (it
   copies it to address 4 instead of the argument). */
static void put_group(LinePlanes* line, int16_t at, const PlanePair* group) {
    line->plane[0][at] = (uint8_t)group->blue_intensity;
    line->plane[1][at] = (uint8_t)(group->red_green >> 8);
    line->plane[2][at] = (uint8_t)group->red_green;
    line->plane[3][at] = (uint8_t)(group->blue_intensity >> 8);
}

/* The first `count` groups of an 8-bit row, each of eight pixels all in the file and
   inside the width: the common case, a look-up, two shifts and two additions a
   pixel, with the row and the table walked by pointers that bcc keeps in SI and DI.
   `pairs` holds the plane bits of each of the 256 byte values. */
static void put_whole_groups_8bit(LinePlanes* line, const uint8_t* bytes, int16_t count,
                                  const PlanePair* pairs) {
    in_register const uint8_t* pixel = bytes;
    in_register const PlanePair* entry;
    const uint8_t* group_end;
    uint16_t red_green;
    uint16_t blue_intensity;
    int16_t at;
    for (at = 0; at < count; ++at) {
        red_green = blue_intensity = 0;
        group_end = pixel + longest_group;
#pragma GCC unroll 8
        while (pixel != group_end) {
            entry = &pairs[*pixel++];
            red_green = (uint16_t)(red_green << 1 | entry->red_green);
            blue_intensity = (uint16_t)(blue_intensity << 1 | entry->blue_intensity);
        }
        line->plane[0][at] = (uint8_t)blue_intensity;
        line->plane[1][at] = (uint8_t)(red_green >> 8);
        line->plane[2][at] = (uint8_t)red_green;
        line->plane[3][at] = (uint8_t)(blue_intensity >> 8);
    }
}

/* The first `count` groups of a 4-bit row, each of four bytes all in the file: two
   pixels a look-up, as put_whole_groups_8bit does one. */
static void put_whole_groups_4bit(LinePlanes* line, const uint8_t* bytes, int16_t count) {
    in_register const uint8_t* pixels = bytes;
    in_register const PlanePair* entry;
    const uint8_t* group_end;
    uint16_t red_green;
    uint16_t blue_intensity;
    int16_t at;
    for (at = 0; at < count; ++at) {
        red_green = blue_intensity = 0;
        group_end = pixels + longest_group / 2;
#pragma GCC unroll 4
        while (pixels != group_end) {
            entry = &plane_bits.of_4bit_byte[*pixels++];
            red_green = (uint16_t)(red_green << 2 | entry->red_green);
            blue_intensity = (uint16_t)(blue_intensity << 2 | entry->blue_intensity);
        }
        line->plane[0][at] = (uint8_t)blue_intensity;
        line->plane[1][at] = (uint8_t)(red_green >> 8);
        line->plane[2][at] = (uint8_t)red_green;
        line->plane[3][at] = (uint8_t)(blue_intensity >> 8);
    }
}

/* The groups of a line whose eight 8-bit pixels are all in the file (`present`
   bytes of it) and inside the width: group g is when 8g + 8 <= present and
   8g + 4 < width. */
static int16_t whole_groups_8bit(int16_t groups, int32_t present, int32_t width) {
    int16_t whole = groups;
    /* A full line of a bitmap as wide as the screen, without 32-bit products. */
    if (present >= screen_width && width >= screen_width) {
        return groups;
    }
    /* A line's groups are at most 640 bytes: the division is a 16-bit one. */
    if (present < (int32_t)groups * longest_group) {
        whole = (int16_t)((int16_t)present / longest_group);
    }
    if (width - 4 < (int32_t)whole * 8) {
        whole = width <= 4 ? 0 : (int16_t)((width - 4 + 7) / 8);
    }
    return whole;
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
    /* 640 at most: 16-bit arithmetic, which the 8086 does in one instruction. */
    const int16_t shown = (int16_t)(columns < screen_width ? columns : screen_width);
    return (int16_t)(shown > 0 ? (shown + 7) / 8 : 0);
}

/* Planes 0 to 3 carry blue, green, red and intensity; each byte goes to its plane
   alone through the write mask, which is left at plane 3. */
static void write_planes(uint16_t offset, const GroupBytes* g) {
    select_write_planes(1);
    video_write(offset, g->blue);
    select_write_planes(2);
    video_write(offset, g->green);
    select_write_planes(4);
    video_write(offset, g->red);
    select_write_planes(8);
    video_write(offset, g->intensity);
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
    last = (int16_t)(((int16_t)columns - 1) / 8 * 8);
    return (int16_t)(group_start(depth, last) + group_length(depth, (int32_t)last, width));
}

/* The 8-bit groups whose eight bytes are all there and inside the width, and the
   4-bit groups whose four bytes are all there, come first, without the checks each
   other group needs. */
void plot_row(int16_t depth, const uint8_t* bytes, int32_t present, int32_t columns, int32_t width,
              int32_t y) {
    LinePlanes line;
    const int16_t groups = shown_groups(columns);
    int16_t group = 0;
    int16_t start;
    int16_t plane;
    PlanePair pair;
    if (y < 0 || y >= screen_height || groups == 0) {
        return;
    }
    if (depth == 1) {
        /* A 1-bit byte is its group's byte in every plane: the row's bytes in the
           file are copied as they are, a block a plane. */
        group = present < groups ? (int16_t)(present > 0 ? present : 0) : groups;
        for (plane = 0; plane < plane_count; ++plane) {
            memcpy(line.plane[plane], bytes, (size_t)group);
        }
    }
    if (depth == 8) {
        group = whole_groups_8bit(groups, present, width);
        if (machine_whole_groups_8bit(bytes, group, line.plane[0]) == 0) {
            put_whole_groups_8bit(&line, bytes, group, plane_bits.of_8bit);
        }
    }
    if (depth == 4) {
        /* A 4-bit group's four bytes are all it takes, whatever the width. */
        group = present >= screen_width / 2 || present >= (int32_t)(groups * 4)
                    ? groups
                    : (int16_t)(present > 0 ? (int16_t)present / 4 : 0);
        if (machine_whole_groups_4bit(bytes, group, line.plane[0]) == 0) {
            pair_4bit_bytes();
            put_whole_groups_4bit(&line, bytes, group);
        }
    }
    for (; group < groups; ++group) {
        start = group_start(depth, (int16_t)(group * 8));
        pair = pair_from_bytes(depth, bytes + start, (int32_t)(present - start), (int32_t)group * 8,
                               width);
        put_group(&line, group, &pair);
    }
    write_line(y, &line, groups);
}

void plot_colour_row(const uint8_t* colours, int32_t columns, int32_t y) {
    LinePlanes line;
    const int16_t groups = shown_groups(columns);
    int16_t value;
    if (y < 0 || y >= screen_height || groups == 0) {
        return;
    }
    if (!colour_pairs_filled) {
        for (value = 0; value < 256; ++value) {
            colour_pairs_of_byte[value] = colour_pairs[value & 0x0F];
        }
        colour_pairs_filled = 1;
    }
    if (machine_whole_groups_colours(colours, groups, line.plane[0]) == 0) {
        put_whole_groups_8bit(&line, colours, groups, colour_pairs_of_byte);
    }
    write_line(y, &line, groups);
}

void plot_planes(const uint8_t* planes, int32_t columns, int32_t y) {
    if (y >= 0 && y < screen_height) {
        write_line(y, (const LinePlanes*)planes, shown_groups(columns));
    }
}

int16_t read_group(int16_t depth, FILE* stream, int32_t x, int32_t width, GroupBytes* group) {
    uint8_t bytes[longest_group];
    size_t got;
    if (!depth_has_groups(depth)) {
        return 0;
    }
    got = fread(bytes, 1, (size_t)group_length(depth, x, width), stream);
    *group = group_of_pair(pair_from_bytes(depth, bytes, (int32_t)got, x, width));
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
    write_planes(screen_offset((int16_t)x, (int16_t)y), &group);
}
