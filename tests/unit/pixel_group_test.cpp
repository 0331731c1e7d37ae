// Pixel groups on the emulated machine: the colour thresholds of 4- and 8-bit
// pixels, the bytes each depth takes from the stream, and where a group lands in
// display memory.
#include "viewer/pixel_group.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "display/adaptor.h"
#include "machine/emulated/pc1512.h"
#include "tests/support/programs.h"
#include "viewer/bitmap_header.h"

namespace {

// Checks a group of eight pixels from palette entry to display memory, in three stages: single
// pixel values shifted into a group, whole groups read from a stream, and groups plotted into the
// emulated planes. The stages share the global palette and machine, so the fixture puts both back
// before each test. Its order matters: the machine is reset first, the adaptor is detected on it,
// and only then is graphics mode entered. The helpers work at the two ends, one loading a palette
// entry and the other turning four plane bytes back into colour numbers for comparison.
class PixelGroup : public ::testing::Test {
protected:
    void SetUp() override {
        machine_reset(MachineKind::pc1512);
        adaptor_reset();
        reset_bitmap_state();
        detect_adaptor();
        enter_graphics();
    }
};

// Entries are four bytes apart, stored blue, green, red; the fourth byte is left alone. The
// reduction comes last so that it works from the new bytes.
void set_entry(int index, uint8_t red, uint8_t green, uint8_t blue) {
    palette.bytes[index * 4] = blue;
    palette.bytes[index * 4 + 1] = green;
    palette.bytes[index * 4 + 2] = red;
    reduce_palette(256);
}

// The colour number of column `column` (0 leftmost) of a group.
int colour_at(const GroupBytes& g, int column) {
    // The leftmost pixel is the top bit, so column 7, the pixel shifted in last, is bit 0.
    const int bit = 7 - column;
    // Blue weighs 1, green 2, red 4 and intensity 8: a pixel set in red and intensity alone is 12.
    return ((g.blue >> bit) & 1) | ((g.green >> bit) & 1) << 1 | ((g.red >> bit) & 1) << 2 |
           ((g.intensity >> bit) & 1) << 3;
}

std::vector<int> colours_of(const GroupBytes& g) {
    std::vector<int> colours;
    for (int column = 0; column < 8; ++column) {
        colours.push_back(colour_at(g, column));
    }
    return colours;
}

// At 4 bits a component sets its plane from 128 up, at 8 bits only from 129; at both depths
// intensity needs some component above 192. So 193, 128, 128 is 15 at 4 bits, but 12 at 8 bits,
// where only red and intensity remain.
TEST_F(PixelGroup, ThresholdsDifferAtExactly128) {
    struct Case {
        uint8_t red, green, blue;
        int colour_4bit;
        int colour_8bit;
    };
    const Case cases[] = {
        {127, 0, 0, 0, 0},     {128, 0, 0, 4, 0},       {129, 0, 0, 4, 4},
        {0, 128, 0, 2, 0},     {0, 0, 128, 1, 0},       {0, 129, 129, 3, 3},
        {192, 0, 0, 4, 4},     {193, 0, 0, 12, 12},     {0, 193, 0, 10, 10},
        {0, 0, 193, 9, 9},     {0, 0, 192, 1, 1},       {200, 10, 10, 12, 12},
        {10, 10, 200, 9, 9},   {100, 100, 100, 0, 0},   {128, 128, 128, 7, 0},
        {192, 192, 192, 7, 7}, {193, 128, 128, 15, 12}, {255, 255, 255, 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "red " << int(c.red) << " green " << int(c.green)
                                        << " blue " << int(c.blue));
        // Entry 5: a 4-bit pixel value 0x5? looks it up, an 8-bit value 5 too.
        set_entry(5, c.red, c.green, c.blue);
        // Starting with every bit set makes the neighbour in column 6 show 15, which proves the
        // old pixels were shifted and not cleared.
        GroupBytes four = {0xFF, 0xFF, 0xFF, 0xFF};
        map_pixel_4bit(0x5A, &four);
        EXPECT_EQ(colour_at(four, 7), c.colour_4bit);
        EXPECT_EQ(colour_at(four, 6), 15) << "earlier pixels move left, kept";
        GroupBytes eight = {};
        map_pixel_8bit(5, &eight);
        EXPECT_EQ(colour_at(eight, 7), c.colour_8bit);
    }
}

// Entry 0 is not set here: the cases count on the fixture's reset leaving it black.
TEST_F(PixelGroup, ReadsEachDepthsBytes) {
    set_entry(0x1, 0, 0, 200);      // blue and intensity: 9
    set_entry(0x2, 170, 170, 170);  // 7
    set_entry(0xF, 255, 255, 255);  // 15
    set_entry(0xA5, 0, 255, 0);     // 10
    set_entry(0xFF, 255, 255, 255);
    struct Case {
        const char* name;
        int16_t depth;
        Bytes bytes;
        int32_t x, width;
        std::vector<int> colours;
        long taken;  // bytes of the stream the group takes
    };
    // An 8-bit row is taken in whole units of four bytes. At x 8, width 12 leaves 4 pixels and so
    // 4 bytes, while width 13 leaves 5, which round up to 8. In the widest row 7 pixels are left;
    // rounding the width itself up would overflow 32 bits.
    const Case cases[] = {
        {"1-bit 0xA5 ignores the palette", 1, {0xA5, 0x11}, 0, 8, {15, 0, 15, 0, 0, 15, 0, 15}, 1},
        {"4-bit high nibble left",
         4,
         {0x12, 0xF0, 0x21, 0x0F},
         0,
         8,
         {9, 7, 15, 0, 7, 9, 0, 15},
         4},
        {"8-bit eight bytes",
         8,
         {1, 2, 0xA5, 0xFF, 0, 0xF, 2, 1, 9},
         0,
         8,
         {9, 7, 10, 15, 0, 15, 7, 9},
         8},
        {"8-bit width 12 at 8: four bytes, then black",
         8,
         {1, 2, 0xA5, 0xFF, 0xF, 0xF, 0xF, 0xF},
         8,
         12,
         {9, 7, 10, 15, 0, 0, 0, 0},
         4},
        {"8-bit width 13 at 8: eight bytes",
         8,
         {1, 2, 0xA5, 0xFF, 0xF, 0xF, 0xF, 0xF},
         8,
         13,
         {9, 7, 10, 15, 15, 15, 15, 15},
         8},
        {"8-bit widest row",
         8,
         {1, 1, 1, 1, 2, 2, 2, 2},
         2147483640,
         2147483647,
         {9, 9, 9, 9, 7, 7, 7, 7},
         8},
        {"8-bit end of file is black", 8, {0xFF, 0xFF, 0xFF}, 0, 8, {15, 15, 15, 0, 0, 0, 0, 0}, 3},
        {"4-bit end of file is black", 4, {0xFF}, 0, 8, {15, 15, 0, 0, 0, 0, 0, 0}, 1},
        {"1-bit end of file is black", 1, {}, 0, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = stream_of(c.bytes);
        // The 0x55 pattern would show as 15 in every odd column, so bits left over from before the
        // read cannot pass for black.
        GroupBytes group = {0x55, 0x55, 0x55, 0x55};
        // A stream that ends early, even an empty one, still gives a full group and returns 1.
        ASSERT_EQ(read_group(c.depth, stream, c.x, c.width, &group), 1);
        EXPECT_EQ(colours_of(group), c.colours);
        EXPECT_EQ(std::ftell(stream), c.taken);
        std::fclose(stream);
    }
}

TEST_F(PixelGroup, OtherDepthsReadNothing) {
    for (int16_t depth : {0, 2, 3, 5, 7}) {
        SCOPED_TRACE(depth);
        std::FILE* stream = stream_of({1, 2, 3, 4, 5, 6, 7, 8});
        GroupBytes group = {};
        EXPECT_EQ(read_group(depth, stream, 0, 8, &group), 0);
        EXPECT_EQ(std::ftell(stream), 0);
        std::fclose(stream);
    }
}

// Even lines start at 0 and odd lines at 0x2000, 80 bytes to a line, eight pixels to a byte. For
// 632, 199 that is 8192 + 99 * 80 + 79 = 16191.
TEST_F(PixelGroup, PlotsAtItsDisplayOffset) {
    struct Case {
        int32_t x, y;
        int offset;  // -1: clipped, nothing written
    };
    const Case cases[] = {
        {0, 0, 0},
        {8, 0, 1},
        {0, 1, 0x2000},
        {0, 2, 80},
        {16, 3, 0x2000 + 80 + 2},
        {632, 198, 99 * 80 + 79},
        {632, 199, 16191},
        {640, 0, -1},
        {0, 200, -1},
        {-8, 0, -1},
        {0, -1, -1},
        // Far off the screen; the low 16 bits alone would land on it.
        {65536, 0, -1},
        {65536 + 632, 199, -1},
        {0, 65536, -1},
        {8, 65536 + 1, -1},
        {INT32_MIN, 0, -1},
        {0, INT32_MAX, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        // Each case needs blank planes, since every byte but the one plotted must be 0.
        SetUp();
        // Counted after the set-up, so that port writes made while entering graphics are not taken
        // for the plot's own.
        const size_t events = machine.record.size();
        plot_group(c.x, c.y, 0x11, 0x22, 0x33, 0x44);
        for (int plane = 0; plane < 4; ++plane) {
            const uint8_t expected[4] = {0x33, 0x22, 0x11, 0x44};  // blue, green, red, intensity
            for (int offset = 0; offset < plane_bytes; ++offset) {
                const uint8_t want = offset == c.offset ? expected[plane] : 0;
                if (machine.planes[plane][offset] != want) {
                    ADD_FAILURE() << "plane " << plane << " offset " << offset << " holds "
                                  << int(machine.planes[plane][offset]);
                    break;
                }
            }
        }
        std::vector<uint16_t> masks;
        for (size_t i = events; i < machine.record.size(); ++i) {
            const MachineEvent& e = machine.record[i];
            if (e.kind == EventKind::port_write && e.number == 0x3DD) {
                masks.push_back(e.value);
            }
        }
        // The write mask selects one plane at a time, blue first; a clipped group must not touch
        // the port at all.
        const std::vector<uint16_t> plotted = {1, 2, 4, 8};
        EXPECT_EQ(masks, c.offset < 0 ? std::vector<uint16_t>() : plotted);
    }
}

}  // namespace
