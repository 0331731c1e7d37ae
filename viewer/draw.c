/* Drawing: the stored rows run bottom-up (top-down when the height is negative), each
   group of eight pixels reduced to its plane bytes and plotted. Only lines 0 to 199
   and columns 0 to 639 can be shown, and every group's bytes start at a fixed place in
   its row, so the drawing reads each visible row's visible groups only, in one read
   at their place. What it puts on the screen is what reading every row and group in
   turn would put there. A forward stream (a pipe) reads the rows in the order the
   file holds them, passing over the rest; a file is read at each row's place.
   Run-length encoded rows have no fixed places: they are decoded from the start, a
   line plotted as soon as the decoding has left it. */
#include "viewer/draw.h"

#include "machine/file_read.h"
#include "machine/machine.h"
#include "machine/registers.h"
#include "viewer/pixel_group.h"
#include "viewer/rle.h"

/* The highest stored row whose start a file position can hold, worked out once a
   bitmap: a 32-bit division is hundreds of instructions on the 8086. */
static FileOffset last_placed_row(FileOffset pixel_data, uint32_t row_length) {
    if (row_length == 0) {
        return file_offset_max;
    }
    if (sizeof(FileOffset) == 4 && row_length > 0x7FFFFFFFUL) {
        return 0;
    }
    return (file_offset_max - pixel_data) / (FileOffset)row_length;
}

/* Where stored row `row` starts; file_offset_max for a place past any file. */
static FileOffset row_position(FileOffset pixel_data, uint32_t row, uint32_t row_length,
                               FileOffset last_row) {
    if (row == 0) {
        return pixel_data;
    }
    if ((FileOffset)row > last_row) {
        return file_offset_max;
    }
    return pixel_data + (FileOffset)row * (FileOffset)row_length;
}

/* Reads the `length` bytes of the row's visible groups in one read (or takes them
   in the file's block), then plots the groups. Bytes past the end of the file give
   colour 0. Rows that follow each other in the file (a bitmap no wider than the
   screen, stored bottom-up) come through the stream, which after the first needs
   no seek; rows apart are read at their place. After a failed read the groups up
   to the one it failed in are plotted, as reading each group in turn would plot
   them. Returns 0, or the error number of the failed seek or read. */
static int draw_row(BitmapInput* input, const BitmapInfo* info, FileOffset row_start, int32_t y,
                    int32_t columns, int16_t length) {
    uint8_t bytes[screen_width];
    const uint8_t* row;
    const int16_t rows_follow = !info->top_down && (uint32_t)length == info->row_length;
    int32_t got;
    int32_t plotted = columns;
    if (rows_follow && row_start != input->position && input_seek(input, row_start) != 0) {
        return input->error;
    }
    /* From the file's block where the row lies whole in it, without a copy. */
    row = input_block_bytes(input, row_start, (int32_t)length);
    if (row != 0) {
        plot_row(info->depth, row, (int32_t)length, plotted, info->width, y);
        return input->error;
    }
    got = input_read_at(input, row_start, bytes, (int32_t)length);
    if (input->error != 0) {
        /* The group that holds byte `got`, where the read stopped, is the last. */
        if (got / info->depth * 8 + 8 < plotted) {
            plotted = got / info->depth * 8 + 8;
        }
    }
    plot_row(info->depth, bytes, got, plotted, info->width, y);
    return input->error;
}

/* How far on in the file each stored row's read starts from the last one's: a
   row on for rows stored bottom-up, a row back for top-down ones. */
static FileOffset row_step(const BitmapInfo* info) {
    const FileOffset length = sizeof(FileOffset) == 4 && info->row_length > 0x7FFFFFFFUL
                                  ? file_offset_max
                                  : (FileOffset)info->row_length;
    return info->top_down ? -length : length;
}

/* A decoded line: drawn as a stored row of its depth, or from colour numbers. Its
   columns are the screen's at most: the bytes of a 4-bit one in 16 bits, where a
   32-bit division would be a library call a line on the 8086. */
static void plot_decoded_line(const uint8_t* pixels, int16_t depth, int32_t columns, int32_t y) {
    if (depth == 0) {
        plot_colour_row(pixels, columns, y);
    } else {
        plot_row(depth, pixels, depth == 8 ? columns : (int32_t)(((int16_t)columns + 1) / 2),
                 columns, columns, y);
    }
}

static int draw_encoded(BitmapInput* input, const BitmapInfo* info) {
    if (input_seek(input, info->pixel_data) != 0) {
        return input->error;
    }
    return decode_rle(input, info->depth, info->width, info->rows, plot_decoded_line);
}

int draw_bitmap(BitmapInput* input, const BitmapInfo* info) {
    const int16_t forward = input->size == file_size_unknown;
    int32_t lines;
    int32_t columns;
    int32_t i;
    int32_t y;
    uint32_t row;
    FileOffset row_start;
    int error;
    FileOffset last_row;
    int16_t length;
    int16_t row_up;
    if (info->width <= 0 || info->rows == 0 || !depth_has_groups(info->depth)) {
        return 0; /* no rows, no groups, or a depth that draws nothing */
    }
    lines = info->rows < screen_height ? (int32_t)info->rows : screen_height;
    columns = info->width < screen_width ? info->width : screen_width;
    machine_prepare_groups(info->depth, (int16_t)(info->compression != compression_stored));
    if (info->compression != compression_stored) {
        input_take_block(input, (FileOffset)0);
        return draw_encoded(input, info);
    }
    input_take_block(input, row_step(info));
    last_row = last_placed_row(info->pixel_data, info->row_length);
    /* The bytes of a row's visible groups: the same for every row. */
    length = groups_length(info->depth, columns, info->width);
    row_up = !info->top_down || forward;
    row_start = 0;
    for (i = 0; i < lines; ++i) {
        /* Lines bottom-up, except that a forward stream takes top-down rows in order. */
        y = forward && info->top_down ? i : lines - 1 - i;
        row = info->top_down ? (uint32_t)y : info->rows - 1 - (uint32_t)y;
        /* The rows go one on, or one back: after the first, a row's start is the
           last one's and its length, while both lie in a file's reach. */
        if (i == 0 || row_start == file_offset_max || (FileOffset)row > last_row) {
            row_start = row_position(info->pixel_data, row, info->row_length, last_row);
        } else if (row_up) {
            row_start += (FileOffset)info->row_length;
        } else {
            row_start -= (FileOffset)info->row_length;
        }
        if (!forward && row_start >= input->size) {
            plot_colour_row(black_line, columns, y);
        } else {
            error = draw_row(input, info, row_start, y, columns, length);
            if (error != 0) {
                return error;
            }
        }
    }
    return 0;
}
