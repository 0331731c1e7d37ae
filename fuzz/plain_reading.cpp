// The plain reading: nothing is sought or skipped but what the file layout itself
// says. A row that starts past the end of the file reads nothing but the end of the
// file, and so does every later row, so the reading stops there: their pixels are
// colour 0, which the cleared screen already shows. Likewise a row's groups stop
// once they lie right of the screen and past the end of the file.
#include "fuzz/plain_reading.h"

#include <algorithm>

namespace {

constexpr int64_t columns = 640;
constexpr int64_t lines = 200;
constexpr int64_t short_header_end = 26;  // file header and 12-byte information header
constexpr int64_t header_end = 54;        // file header and 40-byte information header
constexpr int end_of_file = -1;

enum class Layout { stored, rle8, rle4 };

struct Reading {
    const uint8_t* data;
    int64_t size;
    uint8_t palette[256][3];  // blue, green, red
    int depth;
    int64_t width;
    int64_t rows;
    bool top_down;
    Layout layout;
    int64_t pixel_data;  // where the rows or the codes begin
    uint8_t* colours;    // 640 × 200 colour numbers, line by line
};

int byte_at(const Reading& r, int64_t position) {
    return position >= 0 && position < r.size ? r.data[position] : end_of_file;
}

// Only called on bytes the file is known to hold.
uint32_t u16_at(const Reading& r, int64_t position) {
    return uint32_t(r.data[position]) | uint32_t(r.data[position + 1]) << 8;
}

uint32_t u32_at(const Reading& r, int64_t position) {
    return u16_at(r, position) | u16_at(r, position + 2) << 16;
}

// 4-bit bitmaps set a plane at 128 or more, 8-bit ones above 128; any component
// above 192 sets intensity. Colour = 8 intensity + 4 red + 2 green + blue.
uint8_t reduce(const uint8_t* bgr, bool four_bit) {
    const auto plane = [four_bit](uint8_t c) { return four_bit ? c >= 128 : c > 128; };
    const bool intensity = bgr[0] > 192 || bgr[1] > 192 || bgr[2] > 192;
    return uint8_t(plane(bgr[0]) | plane(bgr[1]) << 1 | plane(bgr[2]) << 2 | intensity << 3);
}

void plot(Reading& r, int64_t x, int64_t y, uint8_t colour) {
    if (x >= 0 && x < columns && y >= 0 && y < lines) {
        r.colours[size_t(y * columns + x)] = colour;
    }
}

// Colour table bytes from `start`, `entry_size` bytes an entry, at most 256 entries.
void read_palette(Reading& r, int64_t start, int64_t bytes, int entry_size) {
    bytes = std::min<int64_t>(bytes, 256 * entry_size);
    for (int64_t i = 0; i < bytes; ++i) {
        const int byte = byte_at(r, start + i);
        if (i % entry_size < 3 && byte != end_of_file) {
            r.palette[i / entry_size][i % entry_size] = uint8_t(byte);
        }
    }
}

// The 12-byte header: 16-bit unsigned width, height and depth, 3-byte entries from
// offset 26 up to the pixel data, stored rows bottom-up.
bool read_short_header(Reading& r) {
    if (r.size < short_header_end) {
        return false;
    }
    r.width = u16_at(r, 18);
    r.rows = u16_at(r, 20);
    r.depth = int(u16_at(r, 24));
    const int64_t offset = u32_at(r, 10);
    r.pixel_data = std::max(offset, short_header_end);
    read_palette(r, short_header_end, offset - short_header_end, 3);
    return r.depth <= 8;
}

bool read_compression(Reading& r, int32_t info_size, int32_t height) {
    if (info_size < 20) {
        return true;  // no compression field
    }
    const uint32_t compression = u32_at(r, 30);
    if (compression == 0) {
        return true;
    }
    if (height < 0 || !((compression == 1 && r.depth == 8) || (compression == 2 && r.depth == 4))) {
        return false;
    }
    r.layout = compression == 1 ? Layout::rle8 : Layout::rle4;
    return true;
}

// The 40-byte header and its longer versions: signed width and height (negative:
// rows top-down), a colour table of 4-byte entries from the end of the information
// header up to the pixel data. A pixel data offset before that end leaves the palette
// black and the rows start there.
bool read_header(Reading& r) {
    if (r.size < header_end) {
        return false;
    }
    const auto info_size = int32_t(u32_at(r, 14));
    const auto height = int32_t(u32_at(r, 22));
    r.width = int32_t(u32_at(r, 18));
    r.depth = int(u16_at(r, 28));
    r.top_down = height < 0;
    r.rows = r.top_down ? -int64_t(height) : height;
    if (r.depth > 8 || !read_compression(r, info_size, height)) {
        return false;
    }
    const int64_t table = header_end + std::max(int64_t(info_size) - 40, int64_t(0));
    const int64_t remaining = int64_t(u32_at(r, 10)) - table;
    r.pixel_data = remaining < 0 ? table : table + remaining;
    read_palette(r, table, std::max(remaining, int64_t(0)), 4);
    return true;
}

int64_t row_length(const Reading& r) {
    const int64_t bytes = r.depth == 1   ? (r.width + 7) / 8
                          : r.depth == 4 ? (r.width + 1) / 2
                                         : r.width;
    return (bytes + 3) / 4 * 4;
}

// One group of eight pixels at column x from `position`; returns where the next
// group starts. Bytes past the end of the file are colour 0.
int64_t read_group(Reading& r, int64_t x, int64_t y, int64_t position) {
    uint8_t group[8] = {};
    if (r.depth == 1) {
        const int byte = byte_at(r, position++);
        for (int i = 0; i < 8 && byte != end_of_file; ++i) {
            group[i] = (byte >> (7 - i) & 1) ? 15 : 0;
        }
    } else if (r.depth == 4) {
        for (int i = 0; i < 4; ++i) {
            const int byte = byte_at(r, position++);
            if (byte != end_of_file) {
                group[2 * i] = reduce(r.palette[byte >> 4], true);
                group[2 * i + 1] = reduce(r.palette[byte & 15], true);
            }
        }
    } else {
        // When the width ends within the first four columns, only four bytes are taken.
        const int taken = x + 4 >= r.width ? 4 : 8;
        for (int i = 0; i < taken; ++i) {
            const int byte = byte_at(r, position++);
            group[i] = byte == end_of_file ? 0 : reduce(r.palette[byte], false);
        }
    }
    for (int i = 0; i < 8; ++i) {
        plot(r, x + i, y, group[i]);
    }
    return position;
}

void read_stored_rows(Reading& r) {
    if (r.width <= 0 || (r.depth != 1 && r.depth != 4 && r.depth != 8)) {
        return;  // no groups, or a depth that draws nothing
    }
    const int64_t length = row_length(r);
    for (int64_t row = 0; row < r.rows; ++row) {
        int64_t position = r.pixel_data + row * length;
        if (position >= r.size) {
            return;
        }
        const int64_t y = r.top_down ? row : r.rows - 1 - row;
        for (int64_t x = 0; x < r.width && (x < columns || position < r.size); x += 8) {
            position = read_group(r, x, y, position);
        }
    }
}

// Run-length codes from the pixel data on, rows bottom-up. Pixels right of the
// width are dropped; rows from the height on are not decoded.
struct Decoder {
    Reading& r;
    int64_t position;
    int64_t x = 0;
    int64_t row = 0;
    uint8_t colour_of[256];  // each palette entry reduced once

    explicit Decoder(Reading& reading) : r(reading), position(reading.pixel_data) {
        for (int index = 0; index < 256; ++index) {
            colour_of[index] = reduce(r.palette[index], r.layout == Layout::rle4);
        }
    }

    int next() {
        const int byte = byte_at(r, position);
        position += byte != end_of_file;
        return byte;
    }
    void pixel(int index) {
        if (x < r.width) {
            plot(r, x, r.rows - 1 - row, colour_of[index]);
        }
        ++x;
    }
    // A run: pixels left of the screen's edge and the width on a line the screen
    // shows are plotted, the rest only counted.
    void run(int count, int value) {
        for (int i = 0; i < count; ++i) {
            if (x >= std::min(r.width, columns) || r.rows - 1 - row >= lines) {
                x += count - i;
                return;
            }
            pixel(r.layout == Layout::rle4 ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
        }
    }
    // Returns false when the data ends inside the literal.
    bool literal(int count) {
        const int bytes = r.layout == Layout::rle4 ? (count + 1) / 2 : count;
        for (int i = 0; i < bytes; ++i) {
            const int byte = next();
            if (byte == end_of_file) {
                return false;
            }
            if (r.layout == Layout::rle8) {
                pixel(byte);
                continue;
            }
            pixel(byte >> 4);
            if (2 * i + 1 < count) {
                pixel(byte & 15);
            }
        }
        if (bytes % 2 == 1) {
            next();  // padding to an even count
        }
        return true;
    }
};

void decode_codes(Reading& r) {
    Decoder d(r);
    while (d.row < r.rows) {
        const int first = d.next();
        const int second = d.next();
        if (first == end_of_file || second == end_of_file) {
            return;
        }
        if (first > 0) {
            d.run(first, second);
        } else if (second == 0) {  // end of line
            d.x = 0;
            ++d.row;
        } else if (second == 1) {  // end of bitmap
            return;
        } else if (second == 2) {  // delta: right and up
            const int dx = d.next();
            const int dy = d.next();
            if (dx == end_of_file || dy == end_of_file) {
                return;
            }
            d.x += dx;
            d.row += dy;
        } else if (!d.literal(second)) {
            return;
        }
    }
}

}  // namespace

void read_plainly(const uint8_t* data, size_t size, PlainPicture& picture) {
    Reading r{};
    r.data = data;
    r.size = int64_t(size);
    const bool signed_bm = size >= 2 && data[0] == 'B' && data[1] == 'M';
    const bool short_header = size >= 18 && u32_at(r, 14) == 12;
    if (!signed_bm || !(short_header ? read_short_header(r) : read_header(r))) {
        picture.shown = false;
        picture.colours.clear();
        return;
    }
    picture.shown = true;
    picture.colours.assign(size_t(columns * lines), 0);
    r.colours = picture.colours.data();
    if (r.layout == Layout::stored) {
        read_stored_rows(r);
    } else {
        decode_codes(r);
    }
}
