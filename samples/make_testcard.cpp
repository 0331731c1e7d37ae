// Writes the bundled test card: an 8-bit 640 × 200 BMP file that exercises everything
// the 16-colour screen can show from a bitmap. From the top: bars of the fifteen
// colours a palette entry can reduce to, ramps of red, green, blue and grey that
// step finely across the component thresholds (above 128 a plane bit, above 192
// intensity), and cells of fine detail: 1-pixel lines in both directions,
// checkerboards, diagonals, rings and lettering. A 1-pixel white frame marks the
// screen's edges.
//
// Usage: make_testcard <output.bmp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/bmp_builder.h"

namespace {

constexpr int width = 640;
constexpr int height = 200;
constexpr int palette_entries = 256;

// Palette layout: entries 0 to 15 give the sixteen screen colours by number (entry
// 8, intensity alone, cannot be reached: intensity needs a component above 192,
// which also sets that component's plane); entries from 16 hold the ramps.
constexpr int white = 15;
constexpr int ramp_base = 16;
constexpr int ramp_levels = 32;
constexpr int ramp_step = width / ramp_levels;

// The ramp's component values: coarse at the ends, one apart at the thresholds.
constexpr uint8_t ramp[ramp_levels] = {0,   16,  32,  48,  64,  80,  96,  112, 120, 124, 126,
                                       127, 128, 129, 130, 132, 136, 144, 160, 176, 184, 188,
                                       190, 191, 192, 193, 196, 200, 208, 224, 240, 255};

// The colours the screen shows for some palette entry: all but 8.
constexpr int reachable[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
constexpr int reachable_count = sizeof reachable / sizeof reachable[0];

enum RampColour { ramp_red, ramp_green, ramp_blue, ramp_grey, ramp_count };

// Rows of the picture, top down.
constexpr int bars_top = 2, bars_bottom = 33;
constexpr int ramps_top = 36, ramp_height = 16;
constexpr int ticks_top = 101, ticks_bottom = 104;
constexpr int labels_top = 106;
constexpr int cells_top = 116, cells_bottom = 197;
constexpr int cell_width = 128;

struct Glyph {
    char letter;
    const char* rows[7];
};

// 5 × 7 letters for the lettering.
constexpr Glyph glyphs[] = {
    {'>', {"10000", "01000", "00100", "00010", "00100", "01000", "10000"}},
    {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'D', {"11110", "10001", "10001", "10001", "10001", "10001", "11110"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'I', {"01110", "00100", "00100", "00100", "00100", "00100", "01110"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'W', {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
};

struct Text {
    const char* letters;
    int left, top, scale;
};

// The lettering: threshold labels under the ramps, and the title in the last cell.
constexpr Text texts[] = {
    {">128", ramp_step * 13 - 12, labels_top, 1},
    {">192", ramp_step * 25 - 12, labels_top, 1},
    {"PC1512", 4 * cell_width + 8, cells_top + 8, 2},
    {"PICSHOW", 4 * cell_width + 8, cells_top + 30, 2},
    {"TEST CARD", 4 * cell_width + 8, cells_top + 52, 1},
    {"TEST CARD", 4 * cell_width + 8, cells_top + 62, 2},
};

uint32_t rgb(int red, int green, int blue) {
    return uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
}

// 0xRRGGBB for every palette entry; those no pixel uses stay black.
std::vector<uint32_t> card_palette() {
    std::vector<uint32_t> palette(palette_entries, 0);
    for (int colour = 0; colour < 16; ++colour) {
        const bool bright = colour & 8;
        const int on = bright ? 255 : 170;
        const int off = bright ? 85 : 0;
        palette[colour] = rgb(colour & 4 ? on : off, colour & 2 ? on : off, colour & 1 ? on : off);
    }
    for (int level = 0; level < ramp_levels; ++level) {
        const int v = ramp[level];
        palette[ramp_base + ramp_red * ramp_levels + level] = rgb(v, 0, 0);
        palette[ramp_base + ramp_green * ramp_levels + level] = rgb(0, v, 0);
        palette[ramp_base + ramp_blue * ramp_levels + level] = rgb(0, 0, v);
        palette[ramp_base + ramp_grey * ramp_levels + level] = rgb(v, v, v);
    }
    return palette;
}

bool glyph_pixel(char letter, int column, int row) {
    for (const Glyph& g : glyphs) {
        if (g.letter == letter) {
            return g.rows[row][column] == '1';
        }
    }
    return false;  // a space
}

bool text_pixel(int x, int y) {
    for (const Text& t : texts) {
        const int column = (x - t.left) / t.scale, row = (y - t.top) / t.scale;
        const int count = int(std::strlen(t.letters));
        if (x < t.left || y < t.top || row >= 7 || column >= count * 6) {
            continue;
        }
        if (column % 6 < 5 && glyph_pixel(t.letters[column / 6], column % 6, row)) {
            return true;
        }
    }
    return false;
}

// Fine detail, one pattern per cell; (x, y) within the cell.
int cell_pixel(int cell, int x, int y) {
    const int bottom_half = y >= (cells_bottom - cells_top) / 2;
    switch (cell) {
        case 0:  // vertical lines one pixel apart, white, then in colour
            return x % 2 ? 0 : bottom_half ? reachable[1 + x / 2 % (reachable_count - 1)] : white;
        case 1:  // horizontal lines one pixel apart: even and odd lines lie in two banks
            return y % 2 ? (bottom_half ? reachable[1 + y / 2 % (reachable_count - 1)] : white) : 0;
        case 2: {  // checkerboards of 1, 2 and 4 pixels
            const int square = y < 27 ? 1 : y < 54 ? 2 : 4;
            return (x / square + y / square) % 2 ? white : 0;
        }
        case 3: {  // diagonals above, rings below
            if (!bottom_half) {
                return (x + y) % 6 == 0 ? white : (x - y + 120) % 6 == 0 ? 12 : 0;
            }
            // Lines are about twice as far apart as columns: a line counts double.
            const int distance = std::max(std::abs(x - 64), 2 * std::abs(y - 61));
            return distance / 2 % 2 ? 14 : 1;
        }
        default:  // lettering on blue
            return text_pixel(cell * cell_width + x, cells_top + y) ? white : 1;
    }
}

// The palette index of pixel (x, y), y = 0 the top line.
int pixel(int x, int y) {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
        return white;
    }
    if (y >= bars_top && y <= bars_bottom) {
        return reachable[x * reachable_count / width];
    }
    const int ramps_bottom = ramps_top + ramp_count * ramp_height;
    if (y >= ramps_top && y < ramps_bottom) {
        return ramp_base + (y - ramps_top) / ramp_height * ramp_levels + x / ramp_step;
    }
    if (y >= ticks_top && y <= ticks_bottom) {
        return x == ramp_step * 13 || x == ramp_step * 25 ? white : 0;
    }
    if (text_pixel(x, y)) {
        return white;
    }
    if (y >= cells_top && y <= cells_bottom && x % cell_width != cell_width - 1) {
        return cell_pixel(x / cell_width, x % cell_width, y - cells_top);
    }
    return 0;
}

// An uncompressed 8-bit bitmap, stored bottom-up as the format lays rows out.
Bytes card_file() {
    return make_packed_bmp(8, width, height, card_palette(), pixel);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: make_testcard <output.bmp>\n", stderr);
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const Bytes card = card_file();
    const bool written = std::fwrite(card.data(), 1, card.size(), file) == card.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
