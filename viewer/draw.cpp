// Drawing: the stored rows run bottom-up (top-down when the height is negative), each
// group of eight pixels reduced to its plane bytes and plotted. Only lines 0 to 199
// and columns 0 to 639 can be shown, and every group's bytes start at a fixed place in
// its row, so the drawing reads each visible row's visible groups only, in one read
// at their place. What it puts on the screen is what reading every row and group in turn would
// put there. Run-length encoded rows have no fixed places: they are decoded from the
// start, and the visible pixels plotted once the data has ended.
#include "viewer/draw.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "machine/registers.h"
#include "machine/system_error.h"
#include "viewer/pixel_group.h"
#include "viewer/rle.h"

namespace {

constexpr int64_t unknown_size = INT64_MAX;

int64_t stream_size(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        return status.st_size;
    }
    return unknown_size;
}

// A line of colour 0: for a stored row that starts at or past the end of the file,
// which holds no pixels and is not read, and for a decoded line the data did not set.
const uint8_t black_line[screen_width] = {};

// Reads `length` bytes at `start` in one read. Rows that follow each other in the
// file (a bitmap no wider than the screen, stored bottom-up) come through the
// stream, which after the first needs no seek; `*position` is where the stream
// stands, -1 when not known. Rows apart are read straight from the file at their
// offset, which saves the stream's seek. Returns the bytes read, fewer at the end of
// the file; `*error` is the error number of a failed seek or read, or 0.
int64_t read_row(std::FILE* stream, int64_t start, uint8_t* bytes, int64_t length, bool rows_follow,
                 int64_t* position, int* error) {
    *error = 0;
    if (start != *position && rows_follow) {
        if (fseeko(stream, start, SEEK_SET) != 0) {
            *error = failed_call_error();
            return 0;
        }
        *position = start;
    }
    if (start == *position) {
        const int64_t got = int64_t(std::fread(bytes, 1, size_t(length), stream));
        *position += got;
        if (std::ferror(stream)) {
            *error = failed_call_error();
        }
        return got;
    }
    int64_t got = 0;
    while (got < length) {
        const ssize_t part = pread(fileno(stream), bytes + got, size_t(length - got), start + got);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            *error = failed_call_error();
        }
        if (part <= 0) {
            break;
        }
        got += part;
    }
    return got;
}

// Reads the bytes of the row's visible groups in one read, then plots the groups.
// Bytes past the end of the file give colour 0. After a failed read the groups up to
// the one it failed in are plotted, as reading each group in turn would plot them.
// Returns 0, or the error number of the failed seek or read.
int draw_row(std::FILE* stream, const BitmapInfo& info, int64_t row_start, int32_t y,
             int32_t columns, int64_t* position) {
    uint8_t bytes[screen_width];
    const int64_t length = groups_length(info.depth, columns, info.width);
    const bool rows_follow = !info.top_down && length == info.row_length;
    int error = 0;
    const int64_t got = read_row(stream, row_start, bytes, length, rows_follow, position, &error);
    int32_t plotted = columns;
    if (error != 0) {
        // The group that holds byte `got`, where the read stopped, is the last.
        plotted = std::min(columns, int32_t(got / info.depth * 8 + 8));
    }
    plot_row(info.depth, bytes, got, plotted, info.width, y);
    return error;
}

// The decoded screen is kept here rather than on the stack: 128000 bytes.
ScreenColours decoded;

// Lines the data did not set are plotted from the black line, so that their part of
// the decoded screen is never touched.
void plot_colours(const ScreenColours& screen, int32_t lines, int32_t columns) {
    for (int32_t y = 0; y < lines; ++y) {
        const bool set = y >= screen.first_set && y <= screen.last_set;
        plot_colour_row(set ? screen.colour[y] : black_line, columns, y);
    }
}

int draw_encoded(std::FILE* stream, const BitmapInfo& info, int32_t lines, int32_t columns) {
    if (fseeko(stream, info.pixel_data, SEEK_SET) != 0) {
        return failed_call_error();
    }
    const int error = decode_rle(stream, info.depth, info.width, info.rows, &decoded);
    if (error == 0) {
        plot_colours(decoded, lines, columns);
    }
    return error;
}

}  // namespace

int draw_bitmap(std::FILE* stream, const BitmapInfo& info) {
    if (info.width <= 0 || info.rows == 0 || !depth_has_groups(info.depth)) {
        return 0;  // no rows, no groups, or a depth that draws nothing
    }
    const int32_t lines = info.rows < screen_height ? int32_t(info.rows) : screen_height;
    const int32_t columns = info.width < screen_width ? info.width : screen_width;
    if (info.compression != Compression::stored) {
        return draw_encoded(stream, info, lines, columns);
    }
    const int64_t size = stream_size(stream);
    int64_t position = ftello(stream);
    for (int32_t y = lines - 1; y >= 0; --y) {
        const int64_t row = info.top_down ? y : info.rows - 1 - y;
        const int64_t row_start = info.pixel_data + row * info.row_length;
        if (row_start >= size) {
            plot_colour_row(black_line, columns, y);
        } else if (const int error = draw_row(stream, info, row_start, y, columns, &position)) {
            return error;
        }
    }
    return 0;
}
