// RLE8 and RLE4 decoding. The data is a sequence of two-byte codes: a count n > 0
// and a value repeat the value n times (RLE4: two pixels a byte, high nibble first,
// alternating); a count of 0 with 0 ends the line, with 1 ends the bitmap, with 2
// moves right and up by the next two bytes, and with n ≥ 3 is followed by n literal
// pixels, padded to an even number of bytes. Runs never wrap onto the next row:
// pixels past the width are dropped. Only the visible pixels are stored, so a
// header claiming billions of rows costs no more than its data. The data is read a
// large block at a time, and the literal bytes of rows above the screen are passed
// over in the block without being looked at: every byte is read, once.
#include "viewer/rle.h"

#include <cstring>

#include "machine/system_error.h"
#include "viewer/colour_reduction.h"

namespace {

constexpr int end_of_line = 0;
constexpr int end_of_bitmap = 1;
constexpr int delta = 2;

constexpr size_t block_size = 64 * 1024;

// The encoded data as read so far: bytes[at] up to bytes[end] are still to decode.
struct Input {
    std::FILE* stream;
    size_t at;
    size_t end;
    uint8_t bytes[block_size];
};

// Kept here rather than on the stack: 64 KiB.
Input input;

struct Decoder {
    Input* in;
    bool four_bit;
    int64_t width;  // pixels a row holds; columns from here on stay colour 0
    int64_t rows;
    int64_t row = 0;  // decoded rows so far: 0 is the bottom line, rows − 1
    int64_t x = 0;
    uint8_t colour_of[256];  // the screen colour of each pixel value
    ScreenColours* screen;
};

// Reads the next block; false at the end of the data or when the read failed.
bool refill(Input* in) {
    in->at = 0;
    in->end = std::fread(in->bytes, 1, sizeof in->bytes, in->stream);
    return in->end > 0;
}

int next_byte(Input* in) {
    if (in->at == in->end && !refill(in)) {
        return EOF;
    }
    return in->bytes[in->at++];
}

// Passes over n bytes; false when the data ends first.
bool skip(Input* in, int64_t n) {
    while (n > int64_t(in->end - in->at)) {
        n -= int64_t(in->end - in->at);
        if (!refill(in)) {
            return false;
        }
    }
    in->at += size_t(n);
    return true;
}

// The data bytes of a literal of n pixels, before the padding to an even number:
// one a pixel in RLE8, one for every two in RLE4.
int literal_bytes(bool four_bit, int n) {
    return four_bit ? (n + 1) / 2 : n;
}

// The screen colour of each pixel value, by the thresholds of the bitmap's depth.
void make_colour_table(Decoder* d) {
    for (int value = 0; value < 256; ++value) {
        const uint32_t bits =
            d->four_bit ? plane_bits.of_4bit[value & 0x0F] : plane_bits.of_8bit[value];
        d->colour_of[value] =
            uint8_t((bits >> 16 & 1) | (bits >> 7 & 2) | (bits << 2 & 4) | (bits >> 21 & 8));
    }
}

// The screen line of the row being decoded; screen_height or more above the screen.
int64_t current_line(const Decoder* d) {
    return d->rows - 1 - d->row;
}

// The pixels of line `line` (on the screen) are about to be set.
void note_line(Decoder* d, int64_t line) {
    ScreenColours* screen = d->screen;
    if (line < screen->first_set) {
        screen->first_set = int32_t(line);
    }
    if (line > screen->last_set) {
        screen->last_set = int32_t(line);
    }
}

// Sets the pixel `offset` columns on from the decoder's x, when the screen shows it.
void set_pixel(Decoder* d, int64_t offset, uint8_t value) {
    const int64_t column = d->x + offset;
    const int64_t line = current_line(d);
    if (column < d->width && column < screen_width && line < screen_height) {
        d->screen->colour[line][column] = d->colour_of[value];
    }
}

// n pixels of one value (RLE8) or of two alternating nibbles (RLE4). Only the
// pixels that can land on the screen are visited.
void run(Decoder* d, int n, uint8_t value) {
    const int64_t line = current_line(d);
    const int64_t room = d->width < screen_width ? d->width : screen_width;
    const int64_t visible = line < screen_height && d->x < room ? room - d->x : 0;
    if (visible > 0) {
        note_line(d, line);
    }
    for (int64_t i = 0; i < n && i < visible; ++i) {
        const uint8_t pixel = d->four_bit ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
        set_pixel(d, i, pixel);
    }
    d->x += n;
}

// n literal pixels: bytes (RLE8) or nibbles, high first (RLE4), then the padding
// byte that keeps the codes on even bytes. Returns 0 at the end of the data.
int literal(Decoder* d, int n) {
    const int bytes = literal_bytes(d->four_bit, n);
    if (current_line(d) >= screen_height) {
        d->x += n;
        return skip(d->in, bytes + bytes % 2);
    }
    note_line(d, current_line(d));
    for (int i = 0; i < bytes; ++i) {
        const int byte = next_byte(d->in);
        if (byte == EOF) {
            return 0;
        }
        if (d->four_bit) {
            set_pixel(d, 2 * i, uint8_t(byte >> 4));
            if (2 * i + 1 < n) {
                set_pixel(d, 2 * i + 1, uint8_t(byte & 0x0F));
            }
        } else {
            set_pixel(d, i, uint8_t(byte));
        }
    }
    d->x += n;
    return bytes % 2 == 0 || next_byte(d->in) != EOF;
}

// One code; returns 0 once the bitmap has ended, by its code or its data.
int decode_code(Decoder* d) {
    const int count = next_byte(d->in);
    const int value = next_byte(d->in);
    if (count == EOF || value == EOF) {
        return 0;
    }
    if (count > 0) {
        run(d, count, uint8_t(value));
        return 1;
    }
    switch (value) {
        case end_of_line:
            d->x = 0;
            ++d->row;
            return 1;
        case end_of_bitmap:
            return 0;
        case delta: {
            const int dx = next_byte(d->in);
            const int dy = next_byte(d->in);
            if (dx == EOF || dy == EOF) {
                return 0;
            }
            d->x += dx;
            d->row += dy;
            return 1;
        }
        default:
            return literal(d, value);
    }
}

// The rows above the screen, as decode_code would take them, but with the codes
// that lie whole in the block read in place: a run or a literal only moves x on, an
// end of line the row. Returns 0 once the bitmap has ended, 1 when the decoding has
// reached the rows the screen shows.
int pass_hidden_rows(Decoder* d) {
    Input* in = d->in;
    const int64_t first_shown = d->rows - screen_height;
    while (d->row < first_shown) {
        // Kept in locals, so that the loop runs in registers.
        const uint8_t* bytes = in->bytes;
        size_t at = in->at;
        const size_t end = in->end;
        int64_t x = d->x;
        int64_t row = d->row;
        const bool four_bit = d->four_bit;
        while (end - at >= 2) {
            const uint8_t count = bytes[at];
            const uint8_t value = bytes[at + 1];
            if (count > 0) {
                x += count;
                at += 2;
                continue;
            }
            if (value == end_of_line) {
                x = 0;
                at += 2;
                if (++row == first_shown) {
                    break;
                }
                continue;
            }
            const size_t length = size_t(literal_bytes(four_bit, value));
            const size_t code = 2 + ((length + 1) & ~size_t(1));  // with its padding
            if (value <= delta || end - at < code) {
                break;
            }
            x += value;
            at += code;
        }
        in->at = at;
        d->x = x;
        d->row = row;
        // A delta, the end of the bitmap or a code across the end of the block.
        if (row < first_shown && !decode_code(d)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int decode_rle(std::FILE* stream, int16_t depth, int32_t width, int64_t rows,
               ScreenColours* screen) {
    const int32_t first = screen->first_set < 0 ? 0 : screen->first_set;
    const int32_t last = screen->last_set < screen_height ? screen->last_set : screen_height - 1;
    if (first <= last) {
        std::memset(screen->colour[first], 0, size_t(last - first + 1) * sizeof screen->colour[0]);
    }
    screen->first_set = screen_height;
    screen->last_set = -1;
    input.stream = stream;
    input.at = input.end = 0;
    Decoder d{&input, depth == 4, width, rows, 0, 0, {}, screen};
    make_colour_table(&d);
    if (pass_hidden_rows(&d)) {
        while (d.row < d.rows && decode_code(&d)) {
        }
    }
    return std::ferror(stream) ? failed_call_error() : 0;
}
