// The drawing's commonest groups on the host: eight pixels become one byte in each
// of the four planes by eight table look-ups ORed into one 32-bit word, byte k of it
// plane k's byte. The shared C builds the same bytes with two 16-bit shifts and ORs a
// pixel, each pixel waiting for the last, which the 8086 needs and the host does not.
#include <array>
#include <cstdint>

#include "machine/machine.h"

namespace {

constexpr int places = 8;
constexpr int colours = 16;
constexpr int plane_stride = 80;  // plane k of group g at planes[80 k + g]

// For each place of a group (0 the leftmost pixel, bit 7 of its plane bytes) and
// each colour number (blue, green, red, intensity in bits 0 to 3): the four plane
// bits at that place, plane k's in byte k.
using PlaceBits = std::array<std::array<uint32_t, colours>, places>;
constexpr PlaceBits make_place_bits() {
    PlaceBits bits{};
    for (int place = 0; place < places; ++place) {
        for (int colour = 0; colour < colours; ++colour) {
            for (int plane = 0; plane < 4; ++plane) {
                bits[place][colour] |= uint32_t(colour >> plane & 1) << (7 - place) << (8 * plane);
            }
        }
    }
    return bits;
}
constexpr PlaceBits place_bits = make_place_bits();

// For each place of a group and each 8-bit palette entry, its plane bits at that
// place, as the colour reduction last reported the palette: a pixel is then one
// look-up. Empty before the first report.
struct ReducedColours {
    bool known;
    uint32_t of_8bit[places][256];
    uint8_t of_4bit[colours];
};
ReducedColours reduced;

// A pair (red in bit 0 and green in bit 8 of the first value, blue in bit 0 and
// intensity in bit 8 of the second) as its colour number.
uint8_t colour_number(const uint16_t* pair) {
    return uint8_t((pair[1] & 1) | (pair[0] >> 8 & 1) << 1 | (pair[0] & 1) << 2 |
                   (pair[1] >> 8 & 1) << 3);
}

void put_group(uint8_t* planes, int group, uint32_t bits) {
    planes[group] = uint8_t(bits);
    planes[plane_stride + group] = uint8_t(bits >> 8);
    planes[2 * plane_stride + group] = uint8_t(bits >> 16);
    planes[3 * plane_stride + group] = uint8_t(bits >> 24);
}

}  // namespace

void machine_colours_reduced(const uint16_t* pairs_8bit, const uint16_t* pairs_4bit) {
    for (int entry = 0; entry < 256; ++entry) {
        const uint8_t colour = colour_number(pairs_8bit + 2 * entry);
        for (int place = 0; place < places; ++place) {
            reduced.of_8bit[place][entry] = place_bits[place][colour];
        }
    }
    for (int entry = 0; entry < colours; ++entry) {
        reduced.of_4bit[entry] = colour_number(pairs_4bit + 2 * entry);
    }
    reduced.known = true;
}

int16_t machine_whole_groups_8bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    if (!reduced.known || count <= 0) {
        return 0;
    }
    const auto& at = reduced.of_8bit;
    for (int group = 0; group < count; ++group, pixels += places) {
        // Each place's look-up apart from the others', so that all eight overlap.
        put_group(planes, group,
                  at[0][pixels[0]] | at[1][pixels[1]] | at[2][pixels[2]] | at[3][pixels[3]] |
                      at[4][pixels[4]] | at[5][pixels[5]] | at[6][pixels[6]] | at[7][pixels[7]]);
    }
    return count;
}

// Four stored bytes a group, two pixels each, the left one in the high nibble.
int16_t machine_whole_groups_4bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    if (!reduced.known || count <= 0) {
        return 0;
    }
    for (int group = 0; group < count; ++group, pixels += places / 2) {
        uint32_t bits = 0;
        for (int pair = 0; pair < places / 2; ++pair) {
            bits |= place_bits[2 * pair][reduced.of_4bit[pixels[pair] >> 4]] |
                    place_bits[2 * pair + 1][reduced.of_4bit[pixels[pair] & 0x0F]];
        }
        put_group(planes, group, bits);
    }
    return count;
}

// Colour numbers in the low four bits of each byte.
int16_t machine_whole_groups_colours(const uint8_t* colours_line, int16_t count, uint8_t* planes) {
    if (count <= 0) {
        return 0;
    }
    for (int group = 0; group < count; ++group, colours_line += places) {
        uint32_t bits = 0;
        for (int place = 0; place < places; ++place) {
            bits |= place_bits[place][colours_line[place] & 0x0F];
        }
        put_group(planes, group, bits);
    }
    return count;
}
