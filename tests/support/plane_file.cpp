// Plane image files and screens of colour numbers, converted through the
// interleaved line layout: line y lies at (y / 2) * 80, plus 0x2000 for
// an odd line, eight pixels to a byte, the leftmost in bit 7.
#include "tests/support/plane_file.h"

#include <algorithm>

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

size_t display_offset(int x, int y) {
    return size_t((y / 2) * 80 + ((y & 1) ? 0x2000 : 0) + x / 8);
}

}  // namespace

// Eight pixels at a time: the byte at one display offset in each of the four planes.
Bytes colours_from_planes(const Bytes& plane_file) {
    Bytes colours(columns * lines, 0);
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < columns; x += 8) {
            const size_t offset = display_offset(x, y);
            if (offset >= plane_size) {
                continue;
            }
            uint8_t bytes[4];
            for (int plane = 0; plane < 4; ++plane) {
                const size_t at = size_t(plane) * plane_size + offset;
                bytes[plane] = at < plane_file.size() ? plane_file[at] : 0;
            }
            uint8_t* pixel = &colours[size_t(y) * columns + size_t(x)];
            for (int bit = 7; bit >= 0; --bit) {
                uint8_t colour = 0;
                for (int plane = 0; plane < 4; ++plane) {
                    colour |= uint8_t((bytes[plane] >> bit & 1) << plane);
                }
                *pixel++ = colour;
            }
        }
    }
    return colours;
}

Bytes plane_file_of(const Bytes& screen) {
    Bytes file(plane_file_size, 0);
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < columns; ++x) {
            const size_t offset = display_offset(x, y);
            if (offset >= plane_size) {
                continue;
            }
            for (int plane = 0; plane < 4; ++plane) {
                if (screen[size_t(y) * columns + size_t(x)] >> plane & 1) {
                    file[size_t(plane) * plane_size + offset] |= uint8_t(0x80 >> (x % 8));
                }
            }
        }
    }
    return file;
}

Bytes screen_kept_in_planes(Bytes screen) {
    std::fill(screen.end() - 8, screen.end(), 0);
    return screen;
}

Bytes varied_planes(size_t size) {
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    return bytes;
}
