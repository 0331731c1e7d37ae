// Drawing: the stored rows run bottom-up (top-down when the height is negative), each
// group of eight pixels reduced to its plane bytes and plotted. Only lines 0 to 199
// and columns 0 to 639 can be shown, and every group's bytes start at a fixed place in
// its row, so the drawing seeks to each visible row and reads its visible groups
// only. What it puts on the screen is what reading every row and group in turn would
// put there. Run-length encoded rows have no fixed places: they are decoded from the
// start, and the visible pixels plotted once the data has ended.
#include "viewer/draw.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "display/system_error.h"
#include "machine/registers.h"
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

// A row that starts at or past the end of the file holds no pixels: its groups are
// colour 0 and nothing is read.
void plot_empty_row(int32_t y, int32_t columns) {
    for (int32_t x = 0; x < columns; x += 8) {
        plot_group(x, y, 0, 0, 0, 0);
    }
}

// Reads the bytes of the row's visible groups in one read, then plots the groups.
// Bytes past the end of the file give colour 0. After a failed read the groups up to
// the one it failed in are plotted, as reading each group in turn would plot them.
// Returns 0, or the error number of a failed seek or read.
int draw_row(std::FILE* stream, const BitmapInfo& info, int64_t row_start, int32_t y,
             int32_t columns) {
    if (fseeko(stream, row_start, SEEK_SET) != 0) {
        return failed_call_error();
    }
    uint8_t bytes[screen_width];
    const int64_t length = groups_length(info.depth, columns, info.width);
    const int64_t got = int64_t(std::fread(bytes, 1, size_t(length), stream));
    const int error = std::ferror(stream) ? failed_call_error() : 0;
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

void plot_colours(const ScreenColours& screen, int32_t lines, int32_t columns) {
    for (int32_t y = 0; y < lines; ++y) {
        for (int32_t x = 0; x < columns; x += 8) {
            GroupBytes group{};
            for (int32_t column = x; column < x + 8; ++column) {
                const uint8_t colour = screen.colour[y][column];
                group.blue = uint8_t(group.blue << 1 | (colour & 1));
                group.green = uint8_t(group.green << 1 | (colour >> 1 & 1));
                group.red = uint8_t(group.red << 1 | (colour >> 2 & 1));
                group.intensity = uint8_t(group.intensity << 1 | (colour >> 3 & 1));
            }
            plot_group(x, y, group.red, group.green, group.blue, group.intensity);
        }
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
    for (int32_t y = lines - 1; y >= 0; --y) {
        const int64_t row = info.top_down ? y : info.rows - 1 - y;
        const int64_t row_start = info.pixel_data + row * info.row_length;
        if (row_start >= size) {
            plot_empty_row(y, columns);
        } else if (const int error = draw_row(stream, info, row_start, y, columns)) {
            return error;
        }
    }
    return 0;
}
