/* RLE8 and RLE4 decoding. The data is a sequence of two-byte codes: a count n > 0
   and a value repeat the value n times (RLE4: two pixels a byte, high nibble first,
   alternating); a count of 0 with 0 ends the line, with 1 ends the bitmap, with 2
   moves right and up by the next two bytes, and with n ≥ 3 is followed by n literal
   pixels, padded to an even number of bytes. Runs never wrap onto the next row:
   pixels past the width are dropped. The decoding only ever moves right along a
   line or up to a later one, so one line of colours is all it keeps: a header
   claiming billions of rows costs no more than its data. The data is read a large
   block at a time, and the literal bytes of rows above the screen are passed over
   in the block without being looked at: every byte is read, once. */
#include "viewer/rle.h"

#include <string.h>

#include "machine/machine.h"
#include "machine/registers.h"
#include "viewer/colour_reduction.h"
#include "viewer/pixel_group.h"

#define end_of_line 0
#define end_of_bitmap 1
#define delta 2
#define no_line (-1)

/* The encoded data as read so far: bytes[at] up to bytes[end] are still to decode,
   in the file's block where it has one, in `own` otherwise. */
typedef struct Input {
    BitmapInput* source;
    size_t at;
    size_t end;
    const uint8_t* bytes;
    uint8_t own[read_block_size];
} Input;

/* A line as the data sets it: pixels of the bitmap's depth, as a stored row holds
   them (RLE4: two a byte, the left one high, and a byte's low nibble 0 until its
   second pixel is set), so that it is drawn as one, while the data has set every column from 0 on
   without a gap; once a delta leaves one, colour numbers, with colour 0 where
   nothing was set. Whole codes are taken even where they run past the columns
   shown: the line has room for one more code behind them. */
#define line_room (screen_width + 256)

typedef struct Decoder {
    Input* in;
    int16_t four_bit;
    FileOffset width; /* pixels a row holds; columns from here on stay colour 0 */
    FileOffset rows;
    FileOffset row; /* decoded rows so far: 0 is the bottom line, rows − 1 */
    FileOffset x;
    int32_t columns; /* the columns of a line the screen shows */
    int16_t room;    /* the columns a row can set on the screen: columns */
    DecodedLine plot;
    FileOffset line_kept;      /* the screen line `line` holds, or no_line */
    FileOffset next_unplotted; /* the highest line not plotted or kept yet */
    int16_t filled;            /* columns set from 0 on, while the line is pixels */
    int16_t in_colours;        /* the line holds colour numbers */
    uint8_t colour_of[256];    /* the screen colour of each pixel value */
    uint8_t line[line_room];
    /* The plane bytes of the line's first groups as the machine made them with its
       pixels, plane k of group g at 80 k + g, and how many groups they are. */
    uint8_t planes[4 * (screen_width / 8)];
    int16_t planes_made;
} Decoder;

/* Kept here rather than on the stack. */
static Input input;
/* Reads the next block; 0 at the end of the data or when the read failed. Where the
   stream's place is known, the first block ends at a multiple of the block size in
   the file and every later one is whole there, so that each block is one read of
   the file's own blocks rather than a read to fill the stream's buffer around it. */
static int16_t refill(Input* in) {
    const FileOffset position = in->source->position;
    int32_t length = (int32_t)sizeof in->own;
    in->at = 0;
    /* All the block holds from here on, without a copy. */
    in->bytes = input_block_from(in->source, &length);
    if (in->bytes != 0) {
        in->end = (size_t)length;
        return in->end > 0;
    }
    length = (int32_t)sizeof in->own;
    if (position > 0) {
        length -= (int32_t)(position % (FileOffset)sizeof in->own);
    }
    in->bytes = in->own;
    in->end = (size_t)input_read(in->source, in->own, length);
    return in->end > 0;
}

static int next_byte(Input* in) {
    if (in->at == in->end && !refill(in)) {
        return EOF;
    }
    return in->bytes[in->at++];
}

/* Passes over n bytes; 0 when the data ends first. */
static int16_t skip(Input* in, int32_t n) {
    while (n > (int32_t)(in->end - in->at)) {
        n -= (int32_t)(in->end - in->at);
        if (!refill(in)) {
            return 0;
        }
    }
    in->at += (size_t)n;
    return 1;
}

/* The data bytes of a literal of n pixels, before the padding to an even number:
   one a pixel in RLE8, one for every two in RLE4. */
static int literal_bytes(int16_t four_bit, int n) {
    return four_bit ? (n + 1) / 2 : n;
}

/* The screen colour of each pixel value, by the thresholds of the bitmap's depth. */
static void make_colour_table(Decoder* d) {
    int value;
    const PlanePair* pair;
    for (value = 0; value < 256; ++value) {
        pair = d->four_bit ? &plane_bits.of_4bit[value & 0x0F] : &plane_bits.of_8bit[value];
        d->colour_of[value] =
            (uint8_t)((pair->blue_intensity & 1) | (pair->red_green >> 7 & 2) |
                      (pair->red_green << 2 & 4) | (pair->blue_intensity >> 5 & 8));
    }
}

/* The screen line of the row being decoded; screen_height or more above the screen. */
static FileOffset current_line(const Decoder* d) {
    return d->rows - 1 - d->row;
}

/* The end of the line's last group: columns up to it are drawn. */
static int16_t groups_end(const Decoder* d) {
    return (int16_t)((d->room + 7) / 8 * 8);
}

/* The pixel value at column x of a line of pixels. */
static uint8_t pixel_at(const Decoder* d, int16_t x) {
    if (!d->four_bit) {
        return d->line[x];
    }
    return (uint8_t)((x & 1) == 0 ? d->line[x / 2] >> 4 : d->line[x / 2] & 0x0F);
}

/* A line of pixels as colour numbers, colour 0 from `filled` on up to the end of
   the last group. RLE4 pixels are taken from the last on, so that each byte is
   read before the colours of the columns at or below it overwrite it. */
static void turn_into_colours(Decoder* d) {
    int16_t x;
    for (x = (int16_t)(d->filled - 1); x >= 0; --x) {
        d->line[x] = d->colour_of[pixel_at(d, x)];
    }
    memset(d->line + d->filled, 0, (size_t)(groups_end(d) - d->filled));
    d->in_colours = 1;
}

/* Plots the kept line: as pixels when the data set all its columns and they end
   with a group (a stored row's last group shows whatever its bytes hold past the
   width, where a decoded line is colour 0). */
static void plot_kept_line(Decoder* d) {
    if (!d->in_colours && d->planes_made > 0 && d->planes_made * 8 == d->room) {
        plot_planes(d->planes, d->columns, (int32_t)d->line_kept);
        return;
    }
    if (!d->in_colours && (d->filled < d->room || (d->room & 7) != 0)) {
        turn_into_colours(d);
    } else if (d->in_colours && d->filled < groups_end(d)) {
        memset(d->line + d->filled, 0, (size_t)(groups_end(d) - d->filled));
    }
    d->plot(d->line,
            (int16_t)(d->in_colours ? 0
                      : d->four_bit ? 4
                                    : 8),
            d->columns, (int32_t)d->line_kept);
}

/* Plots the kept line and every line above `line` not plotted yet, in colour 0
   where the data set nothing. */
static void plot_lines_down_to(Decoder* d, FileOffset line) {
    if (d->line_kept != no_line) {
        plot_kept_line(d);
        d->line_kept = no_line;
    }
    for (; d->next_unplotted > line; --d->next_unplotted) {
        d->plot(black_line, 0, d->columns, (int32_t)d->next_unplotted);
    }
}

/* The pixels of line `line` (on the screen) are about to be set from column x. */
static void note_line(Decoder* d, FileOffset line) {
    if (line != d->line_kept) {
        plot_lines_down_to(d, line);
        d->line_kept = line;
        d->next_unplotted = line - 1;
        d->filled = 0;
        d->in_colours = 0;
        d->planes_made = 0;
    }
    if (d->x > d->filled) {
        /* A delta left a gap: colour 0 there, which no pixel value need give. */
        if (d->in_colours) {
            memset(d->line + d->filled, 0, (size_t)(d->x - d->filled));
        } else {
            turn_into_colours(d);
        }
    }
}

/* The columns from the decoder's x on that the screen shows of n pixels. */
static int16_t shown_of(const Decoder* d, int n) {
    const FileOffset visible =
        current_line(d) < screen_height && d->x < d->room ? (FileOffset)d->room - d->x : 0;
    return (int16_t)(n < visible ? n : visible);
}

/* The line's pixels up to column x are set. */
static void filled_to(Decoder* d, FileOffset x) {
    d->filled = (int16_t)(x < d->room ? x : d->room);
}

/* RLE4 pixel i of a run's or a literal's byte. */
static uint8_t nibble(uint8_t byte, int16_t i) {
    return (uint8_t)((i & 1) == 0 ? byte >> 4 : byte & 0x0F);
}

/* Sets the RLE4 pixel at column x of a line of pixels to `value` (0 to 15). A high
   nibble clears the low one, which the next column sets. */
static void set_nibble(Decoder* d, int16_t x, uint8_t value) {
    uint8_t* const at = d->line + x / 2;
    *at = (uint8_t)((x & 1) == 0 ? value << 4 : (*at & 0xF0) | value);
}

/* `shown` RLE4 pixels from the decoder's x on: the nibbles of bytes[0] on, a byte
   for every two pixels, or of bytes[0] alone, alternating, when `step` is 0. */
static void set_nibbles(Decoder* d, const uint8_t* bytes, int16_t step, int16_t shown) {
    const int16_t x = (int16_t)d->x;
    int16_t i;
    uint8_t value;
    for (i = 0; i < shown; ++i) {
        value = nibble(bytes[i / 2 * step], i);
        if (d->in_colours) {
            d->line[x + i] = d->colour_of[value];
        } else {
            set_nibble(d, (int16_t)(x + i), value);
        }
    }
}

/* `shown` pixels of one value (RLE8) or of two alternating nibbles (RLE4) from
   the decoder's x on, all of them on the screen line kept. */
static void set_run(Decoder* d, int16_t shown, uint8_t value) {
    if (d->four_bit) {
        set_nibbles(d, &value, 0, shown);
    } else {
        memset(d->line + (int16_t)d->x, d->in_colours ? d->colour_of[value] : value, (size_t)shown);
    }
    filled_to(d, d->x + shown);
}

/* n pixels of one value or two alternating nibbles. Only the pixels that can land
   on the screen are set, in 16-bit values: a line's 640 columns at most. */
static void run(Decoder* d, int n, uint8_t value) {
    const int16_t shown = shown_of(d, n);
    if (shown > 0) {
        note_line(d, current_line(d));
        set_run(d, shown, value);
    }
    d->x += n;
}

/* The shown part of a literal whose bytes lie at `bytes` (RLE4: from a byte's high
   nibble on). */
static void set_literal(Decoder* d, const uint8_t* bytes, int16_t shown) {
    uint8_t* const at = d->line + (int16_t)d->x;
    int16_t i;
    if (d->four_bit) {
        set_nibbles(d, bytes, 1, shown);
    } else if (!d->in_colours) {
        memcpy(at, bytes, (size_t)shown);
    } else {
        for (i = 0; i < shown; ++i) {
            at[i] = d->colour_of[bytes[i]];
        }
    }
    filled_to(d, d->x + shown);
}

/* Whether the codes at `code` are a run or a literal: codes the line takes. */
static int16_t sets_pixels(const uint8_t* code, const uint8_t* end) {
    return end - code >= 2 && (code[0] != 0 || code[1] >= 3);
}

/* The machine's own loop over the codes from `code` on, from `*column` of the
   line of pixels kept; -1 when it has none. An RLE8 line that starts with runs of
   one has their groups' plane bytes made with its pixels, eight codes a group,
   while they last. */
static int16_t machine_codes(Decoder* d, const uint8_t* code, const uint8_t* end, int16_t* column) {
    /* The machine's loop counts the codes' bytes in 16 bits. */
    const int16_t length = (int16_t)(end - code < 0x7FFE ? end - code : 0x7FFE);
    int16_t taken = 0;
    int16_t rest;
    if (d->in_colours) {
        return -1;
    }
    /* RLE4 runs of one have no pixels made with their plane bytes: they are taken
       only when they fill the line, whose pixels are then never read. */
    if (d->four_bit && *column == 0 && code[0] == 1 && (d->room & 7) == 0 &&
        machine_rle4_ones(code, length, d->planes, d->room / 8) * 8 == d->room) {
        d->planes_made = (int16_t)(d->room / 8);
        *column = d->room;
        taken = (int16_t)(2 * d->room);
    }
    if (d->four_bit) {
        rest =
            machine_rle4_codes(code + taken, (int16_t)(length - taken), d->line, column, d->room);
        return rest >= 0 ? (int16_t)(taken + rest) : taken > 0 ? taken : -1;
    }
    if (*column == 0 && code[0] == 1) {
        d->planes_made = machine_rle8_ones(code, length, d->line, d->planes, d->room / 8);
        taken = (int16_t)(d->planes_made * 16);
        *column = (int16_t)(d->planes_made * 8);
    }
    rest = machine_rle8_codes(code + taken, (int16_t)(length - taken), d->line, column, d->room);
    if (rest < 0) {
        return taken > 0 ? taken : -1;
    }
    return (int16_t)(taken + rest);
}

/* The codes that lie whole in the block read and start on the screen line, runs
   and literals, taken in place as run and literal would take them (the machine's
   own loop where it has one), with the column in 16 bits. Where the machine's
   loop stops at an end of line followed by pixels of the line below, which is on
   the screen too, the line is plotted and the next one taken here in 16 bits, as
   decode_code and note_line would take them, so that a line costs no 32-bit
   arithmetic. Stops at any other code, a code across the end of the block and the
   first column not shown, all of them left to decode_code. */
static void take_shown_codes(Decoder* d) {
    Input* in = d->in;
    const uint8_t* const end = in->bytes + in->end;
    const uint8_t* code = in->bytes + in->at;
    int16_t column;
    int16_t taken;
    int16_t shown;
    int16_t length;
    int16_t line;
    if (current_line(d) >= screen_height || d->x >= d->room || !sets_pixels(code, end)) {
        return;
    }
    line = (int16_t)current_line(d);
    note_line(d, (FileOffset)line);
    column = (int16_t)d->x;
    taken = machine_codes(d, code, end, &column);
    while (taken >= 0) {
        code += taken;
        d->x = column;
        d->filled = column < d->room ? column : d->room;
        if (line == 0 || end - code < 4 || code[0] != 0 || code[1] != end_of_line ||
            !sets_pixels(code + 2, end)) {
            in->at = (size_t)(code - in->bytes);
            return;
        }
        code += 2;
        plot_kept_line(d);
        ++d->row;
        --line;
        d->x = 0;
        d->line_kept = line;
        d->next_unplotted = line - 1;
        d->filled = 0;
        d->in_colours = 0;
        d->planes_made = 0;
        column = 0;
        taken = machine_codes(d, code, end, &column);
    }
    while (column < d->room && end - code >= 2) {
        if (code[0] > 0) {
            shown = (int16_t)(d->room - column < code[0] ? d->room - column : code[0]);
            set_run(d, shown, code[1]);
            column = (int16_t)(column + code[0]);
            code += 2;
        } else {
            if (code[1] < 3) {
                break;
            }
            length = (int16_t)literal_bytes(d->four_bit, code[1]);
            length = (int16_t)(length + (length & 1));
            if (end - code < 2 + length) {
                break;
            }
            shown = (int16_t)(d->room - column < code[1] ? d->room - column : code[1]);
            set_literal(d, code + 2, shown);
            column = (int16_t)(column + code[1]);
            code += 2 + length;
        }
        d->x = column;
    }
    in->at = (size_t)(code - in->bytes);
    d->x = column;
}

/* n literal pixels: bytes (RLE8) or nibbles, high first (RLE4), then the padding
   byte that keeps the codes on even bytes. Those the screen shows are copied a
   part of the block at a time. Returns 0 at the end of the data. */
static int16_t literal(Decoder* d, int n) {
    const int bytes = literal_bytes(d->four_bit, n);
    const int16_t shown = shown_of(d, n);
    const FileOffset x = d->x;
    int16_t done = 0;
    int16_t part;
    Input* in = d->in;
    if (shown == 0) {
        d->x += n;
        return skip(in, (int32_t)(bytes + bytes % 2));
    }
    note_line(d, current_line(d));
    /* A whole number of bytes at a time: RLE4 parts of an even count of pixels. */
    while (done < shown) {
        if (in->at == in->end && !refill(in)) {
            return 0;
        }
        /* At most the shown pixels left: a block holds more than 16 bits count. */
        part = (int16_t)(shown - done);
        if ((size_t)literal_bytes(d->four_bit, part) > in->end - in->at) {
            part = (int16_t)(d->four_bit ? 2 * (in->end - in->at) : in->end - in->at);
        }
        set_literal(d, in->bytes + in->at, part);
        in->at += (size_t)literal_bytes(d->four_bit, part);
        done = (int16_t)(done + part);
        d->x = x + done;
    }
    d->x = x + n;
    return skip(in, (int32_t)(bytes - literal_bytes(d->four_bit, shown) + bytes % 2));
}

/* One code; returns 0 once the bitmap has ended, by its code or its data. */
static int16_t decode_code(Decoder* d) {
    const int count = next_byte(d->in);
    const int value = next_byte(d->in);
    int dx;
    int dy;
    if (count == EOF || value == EOF) {
        return 0;
    }
    if (count > 0) {
        run(d, count, (uint8_t)value);
        return 1;
    }
    if (value == end_of_line) {
        d->x = 0;
        ++d->row;
        return 1;
    }
    if (value == end_of_bitmap) {
        return 0;
    }
    if (value == delta) {
        dx = next_byte(d->in);
        dy = next_byte(d->in);
        if (dx == EOF || dy == EOF) {
            return 0;
        }
        d->x += dx;
        d->row += dy;
        return 1;
    }
    return literal(d, value);
}

/* The codes of rows above the screen that lie whole in the block read, taken in
   place: a run or a literal only moves x on, an end of line the row. Stops at a
   delta, the end of the bitmap, a code across the end of the block and the first
   row shown, all of them left to decode_code. A literal's length byte says where
   the next code starts, so the loop waits on that byte at every literal: it takes
   the RLE8 length as it is, without the halving RLE4 needs, and a run after a
   literal in the same step. */
static void pass_hidden_codes(Decoder* d, FileOffset first_shown) {
    Input* in = d->in;
    const uint8_t* const end = in->bytes + in->end;
    const int16_t four_bit = d->four_bit;
    /* Kept in locals, so that the loop runs in registers. */
    const uint8_t* code = in->bytes + in->at;
    FileOffset x = d->x;
    FileOffset row = d->row;
    size_t value;
    size_t length;
    while (end - code >= 2) {
        if (code[0] > 0) {
            x += code[0];
            code += 2;
            continue;
        }
        value = code[1];
        if (value <= delta) {
            if (value != end_of_line) {
                break;
            }
            x = 0;
            code += 2;
            if (++row == first_shown) {
                break;
            }
            continue;
        }
        /* The literal's bytes, padded to an even number. */
        length = four_bit ? (size_t)literal_bytes(four_bit, (int)value) : value;
        length += length & 1;
        if ((size_t)(end - code) < 2 + length) {
            break;
        }
        x += (FileOffset)value;
        code += 2 + length;
        /* Flat and busy parts of a picture alternate: a run often follows. */
        if (end - code >= 2 && code[0] > 0) {
            x += code[0];
            code += 2;
        }
    }
    in->at = (size_t)(code - in->bytes);
    d->x = x;
    d->row = row;
}

/* The rows above the screen, as decode_code would take them. Returns 0 once the
   bitmap has ended, 1 when the decoding has reached the rows the screen shows. */
static int16_t pass_hidden_rows(Decoder* d) {
    const FileOffset first_shown = d->rows - screen_height;
    while (d->row < first_shown) {
        pass_hidden_codes(d, first_shown);
        if (d->row < first_shown && !decode_code(d)) {
            return 0;
        }
    }
    return 1;
}

/* The decoder is large (a line of colours) and kept here rather than on the stack. */
static Decoder decoder;

int decode_rle(BitmapInput* source, int16_t depth, int32_t width, uint32_t rows, DecodedLine plot) {
    Decoder* d = &decoder;
    input.source = source;
    input.at = input.end = 0;
    input.bytes = input.own;
    d->in = &input;
    d->four_bit = depth == 4;
    d->width = width;
    /* On the 8086 a count of 2^31 rows is held as one fewer: no data reaches them all. */
    d->rows = sizeof(FileOffset) == 4 && rows > 0x7FFFFFFFUL ? file_offset_max : (FileOffset)rows;
    d->row = 0;
    d->x = 0;
    d->columns = width < screen_width ? width : screen_width;
    d->room = (int16_t)d->columns;
    d->plot = plot;
    d->line_kept = no_line;
    d->planes_made = 0;
    d->next_unplotted = rows < screen_height ? (FileOffset)rows - 1 : screen_height - 1;
    make_colour_table(d);
    if (pass_hidden_rows(d)) {
        while (d->row < d->rows) {
            take_shown_codes(d);
            if (!decode_code(d)) {
                break;
            }
        }
    }
    if (source->error != 0) {
        return source->error;
    }
    plot_lines_down_to(d, (FileOffset)-1);
    return 0;
}
