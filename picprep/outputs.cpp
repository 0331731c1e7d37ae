// The output files' bytes. The BMP: a 40-byte information header, a colour table of
// the colours used, each the file colour that shows it, and 4-bit rows bottom-up.
// The plane image file: the four planes' display memory, plane 0 (blue) first, each
// from offset 0 to 16190 with even lines at 0 and odd lines at 0x2000. The preview:
// the monitor's picture, scaled as the window and the screenshot scale it.
#include "picprep/outputs.h"

#include "display/plane_image.h"
#include "machine/emulated/pc1512.h"
#include "picprep/colour_reduction.h"
#include "presentation/monitor_picture.h"

namespace {

constexpr int bmp_headers = 14 + 40;
constexpr int bmp_row = screen_width / 2;  // two pixels a byte, 320: a multiple of 4
constexpr int unreachable_colour = 8;

// picshow's thresholds: a set plane needs a component of 129 or more (128 sets it
// only at 4 bits), intensity one above 192, a colour without intensity none above
// 192. Each file component is the monitor's, moved just far enough: only brown's
// green (0x55 on the monitor) moves, to 129.
uint8_t file_component(uint8_t shown, bool plane, bool bright) {
    if (!plane) {
        return shown > 127 ? 127 : shown;
    }
    const uint8_t high = bright ? 255 : 192;
    return shown < 129 ? 129 : shown > high ? high : shown;
}

void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    put16(out, at, v), put16(out, at + 2, v >> 16);
}

}  // namespace

uint32_t file_colour(int colour) {
    const uint32_t rgb = machine_rgb(uint8_t(colour));
    const bool bright = colour & 8;
    return uint32_t(file_component(uint8_t(rgb >> 16), colour & 4, bright)) << 16 |
           uint32_t(file_component(uint8_t(rgb >> 8), colour & 2, bright)) << 8 |
           file_component(uint8_t(rgb), colour & 1, bright);
}

uint16_t colours_of(OutputKind kind) {
    return kind == OutputKind::bitmap ? bitmap_colours : all_colours;
}

void as_shown(OutputKind kind, Screen* screen) {
    if (kind == OutputKind::plane_image) {
        for (int x = screen_width - 8; x < screen_width; ++x) {
            (*screen)[size_t(screen_height - 1) * screen_width + size_t(x)] = 0;
        }
    }
}

std::vector<uint8_t> bitmap_file(const Screen& screen) {
    int index[screen_colours];
    std::vector<uint32_t> table;
    for (int c = 0; c < screen_colours; ++c) {
        index[c] = -1;
    }
    for (uint8_t c : screen) {
        if (index[c] < 0 && c != unreachable_colour) {
            index[c] = 0;
        }
    }
    for (int c = 0; c < screen_colours; ++c) {
        if (index[c] == 0) {
            index[c] = int(table.size());
            table.push_back(file_colour(c));
        }
    }
    const size_t offset = bmp_headers + 4 * table.size();
    std::vector<uint8_t> out(offset + size_t(bmp_row) * screen_height, 0);
    out[0] = 'B', out[1] = 'M';
    put32(out, 2, uint32_t(out.size()));
    put32(out, 10, uint32_t(offset));
    put32(out, 14, 40);
    put32(out, 18, screen_width);
    put32(out, 22, screen_height);
    put16(out, 26, 1);
    put16(out, 28, 4);
    put32(out, 34, uint32_t(bmp_row) * screen_height);
    put32(out, 38, 2835), put32(out, 42, 2835);  // 72 dpi: nothing reads it
    put32(out, 46, uint32_t(table.size()));
    for (size_t i = 0; i < table.size(); ++i) {
        out[bmp_headers + 4 * i] = uint8_t(table[i]);
        out[bmp_headers + 4 * i + 1] = uint8_t(table[i] >> 8);
        out[bmp_headers + 4 * i + 2] = uint8_t(table[i] >> 16);
    }
    for (int y = 0; y < screen_height; ++y) {
        uint8_t* row = &out[offset + size_t(screen_height - 1 - y) * bmp_row];
        for (int x = 0; x < screen_width; x += 2) {
            const uint8_t* p = &screen[size_t(y) * screen_width + size_t(x)];
            // Colour 8 cannot be in a bitmap's screen; were it there, black stands in.
            const int left = index[p[0]] < 0 ? 0 : index[p[0]];
            const int right = index[p[1]] < 0 ? 0 : index[p[1]];
            row[x / 2] = uint8_t(left << 4 | right);
        }
    }
    return out;
}

std::vector<uint8_t> plane_image_file(const Screen& screen) {
    std::vector<uint8_t> out(plane_image_file_size, 0);
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            const int offset = screen_offset(int16_t(x), int16_t(y));
            if (offset >= plane_image_size) {
                continue;  // the last byte of line 199 is not in the file
            }
            const uint8_t colour = screen[size_t(y) * screen_width + size_t(x)];
            for (int plane = 0; plane < plane_image_planes; ++plane) {
                if (colour >> plane & 1) {
                    out[size_t(plane) * plane_image_size + size_t(offset)] |=
                        uint8_t(0x80 >> (x & 7));
                }
            }
        }
    }
    return out;
}

std::vector<uint32_t> preview_pixels(const Screen& screen, int width, int height) {
    PictureScale scale;
    plan_picture(&scale, width, height);
    std::vector<uint32_t> argb(size_t(width) * size_t(height));
    scale_picture(&scale, screen.data(), argb.data(), size_t(width));
    return argb;
}
