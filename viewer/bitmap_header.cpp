// BMP intake: checks the signature and the depth, skips an information header
// larger than 40 bytes, reads the colour table that lies between the headers and the
// pixel data (at most 1024 bytes) and works out the length of a stored row.
#include "viewer/bitmap_header.h"

#include "display/system_error.h"
#include "viewer/colour_reduction.h"

namespace {

constexpr int signature_offset = 0;
constexpr int pixel_data_offset = 10;
constexpr int info_size_offset = 14;
constexpr int width_offset = 18;
constexpr int height_offset = 22;
constexpr int depth_offset = 28;

constexpr int32_t plain_info_size = 40;
constexpr int64_t palette_size = sizeof(Palette);
constexpr int max_depth = 8;

// What the header holds before the file is read: an uncompressed 800 × 600, 8-bit
// bitmap with its pixel data at 1078.
// clang-format off
constexpr BitmapHeader header_template = {{
    'B', 'M',                // signature
    0x36, 0x57, 0x07, 0x00,  // file size 481078
    0, 0, 0, 0,              // reserved
    0x36, 0x04, 0, 0,        // pixel data at 1078
    40, 0, 0, 0,             // information header size
    0x20, 0x03, 0, 0,        // width 800
    0x58, 0x02, 0, 0,        // height 600
    1, 0,                    // planes
    8, 0,                    // bits per pixel
    0, 0, 0, 0,              // no compression
    0x00, 0x53, 0x07, 0x00,  // image size 480000
    0, 0, 0, 0, 0, 0, 0, 0,  // resolution
    0, 0, 0, 0, 0, 0, 0, 0,  // colours used, colours important
}};
// clang-format on

uint16_t field16(int offset) {
    return uint16_t(bitmap_header.bytes[offset] | bitmap_header.bytes[offset + 1] << 8);
}

uint32_t field32(int offset) {
    const uint8_t* b = &bitmap_header.bytes[offset];
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool has_signature() {
    return bitmap_header.bytes[signature_offset] == 'B' &&
           bitmap_header.bytes[signature_offset + 1] == 'M';
}

// Reads the colour table up to the pixel data offset and moves on to that offset.
// When the offset lies before the current position nothing is read or skipped and
// the rows start where the stream stands.
int read_colour_table(std::FILE* stream, int64_t* pixel_data) {
    const int64_t position = ftello(stream);
    if (position < 0) {
        return 0;
    }
    const int64_t remaining = int64_t(field32(pixel_data_offset)) - position;
    *pixel_data = position;
    if (remaining < 0) {
        return 1;
    }
    const int64_t table = remaining > palette_size ? palette_size : remaining;
    if (std::fread(palette.bytes, 1, size_t(table), stream) < size_t(table) &&
        std::ferror(stream)) {
        return 0;
    }
    if (remaining > palette_size && fseeko(stream, remaining - palette_size, SEEK_CUR) != 0) {
        return 0;
    }
    *pixel_data = position + remaining;
    return 1;
}

// Called right after the read or seek that failed, while errno still tells why.
HeaderResult read_failure(BitmapInfo* info) {
    info->read_error = failed_call_error();
    return HeaderResult::read_failed;
}

}  // namespace

BitmapHeader bitmap_header = header_template;

void reset_bitmap_state() {
    bitmap_header = header_template;
    palette = {};
}

int64_t row_length_for(int16_t depth, int32_t width) {
    int64_t length = width;
    if (depth == 1) {
        length = (length + 7) / 8;
    } else if (depth == 4) {
        length = (length + 1) / 2;
    }
    while (length % 4 != 0) {
        ++length;
    }
    return length;
}

HeaderResult read_bitmap_header(std::FILE* stream, BitmapInfo* info) {
    const size_t got = std::fread(bitmap_header.bytes, 1, bitmap_header_size, stream);
    if (std::ferror(stream)) {
        return read_failure(info);
    }
    if (got < size_t(bitmap_header_size) || !has_signature()) {
        return HeaderResult::not_a_bitmap;
    }
    const int16_t depth = int16_t(field16(depth_offset));
    if (uint16_t(depth) > max_depth) {
        return HeaderResult::too_deep;
    }
    const int32_t info_size = int32_t(field32(info_size_offset));
    if (info_size > plain_info_size && fseeko(stream, info_size - plain_info_size, SEEK_CUR) != 0) {
        return read_failure(info);
    }
    if (!read_colour_table(stream, &info->pixel_data)) {
        return read_failure(info);
    }
    info->width = int32_t(field32(width_offset));
    info->height = int32_t(field32(height_offset));
    info->depth = depth;
    info->row_length = row_length_for(depth, info->width);
    return HeaderResult::ok;
}
