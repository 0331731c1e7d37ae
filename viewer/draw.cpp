// Drawing: the stored rows run bottom-up, each group of eight pixels reduced to its
// plane bytes and plotted. Only lines 0 to 199 and columns 0 to 639 can be shown,
// and every group's bytes start at a fixed place in its row, so the drawing seeks to
// each visible row and reads its visible groups only. What it puts on the screen is
// what reading every row and group in turn would put there.
#include "viewer/draw.h"

#include <sys/stat.h>

#include <cstdint>

#include "display/system_error.h"
#include "machine/registers.h"
#include "viewer/pixel_group.h"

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

// Returns 0, or the error number of a failed seek or read.
int draw_row(std::FILE* stream, const BitmapInfo& info, int64_t row_start, int32_t y,
             int32_t columns) {
    if (fseeko(stream, row_start, SEEK_SET) != 0) {
        return failed_call_error();
    }
    GroupBytes group{};
    for (int32_t x = 0; x < columns; x += 8) {
        (void)read_group(info.depth, stream, x, info.width, &group);
        plot_group(x, y, group.red, group.green, group.blue, group.intensity);
        if (std::ferror(stream)) {
            return failed_call_error();
        }
    }
    return 0;
}

}  // namespace

int draw_bitmap(std::FILE* stream, const BitmapInfo& info) {
    if (info.width <= 0 || info.height <= 0 || !depth_has_groups(info.depth)) {
        return 0;  // no rows, no groups, or a depth that draws nothing
    }
    const int64_t size = stream_size(stream);
    const int32_t lines = info.height < screen_height ? info.height : screen_height;
    const int32_t columns = info.width < screen_width ? info.width : screen_width;
    for (int32_t y = lines - 1; y >= 0; --y) {
        const int64_t row = int64_t(info.height) - 1 - y;
        const int64_t row_start = info.pixel_data + row * info.row_length;
        if (row_start >= size) {
            plot_empty_row(y, columns);
        } else if (const int error = draw_row(stream, info, row_start, y, columns)) {
            return error;
        }
    }
    return 0;
}
