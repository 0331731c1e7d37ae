// BMP intake: checks the signature, the depth and the compression, skips an
// information header larger than 40 bytes, reads the colour table that lies between
// the headers and the pixel data (at most 256 entries) and works out the length of a
// stored row. A 12-byte information header (OS/2 1.x) is the short form: 16-bit width,
// height and depth, no compression, and 3-byte colour table entries.
#include "viewer/bitmap_header.h"

#include "machine/system_error.h"
#include "viewer/colour_reduction.h"

namespace {

// Where the fields lie, from the start of the file.
enum HeaderField : int {
    signature_offset = 0,
    pixel_data_offset = 10,
    info_size_offset = 14,
    width_offset = 18,   // 32-bit, or 16-bit in the short header
    height_offset = 22,  // 32-bit; the short header's 16-bit height lies at 20
    short_height_offset = 20,
    short_depth_offset = 24,
    depth_offset = 28,
    compression_offset = 30,
};

constexpr int short_headers_size = 26;  // file header and a 12-byte information header
constexpr int32_t short_info_size = 12;
constexpr int32_t compression_info_size = 20;  // the smallest header that holds the field
constexpr int32_t plain_info_size = 40;
constexpr int palette_entries = 256;
constexpr int max_depth = 8;

// The compression field's values that picshow reads.
enum CompressionField : uint32_t {
    stored_rows = 0,
    run_length_8 = 1,  // 8 bits a pixel only
    run_length_4 = 2,  // 4 bits a pixel only
};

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

// Reads the colour table up to the pixel data offset, `entry_size` bytes an entry in
// the file, and moves on to that offset. When the offset lies before the current
// position nothing is read or skipped and the rows start where the stream stands.
int read_colour_table(std::FILE* stream, int entry_size, int64_t* pixel_data) {
    const int64_t position = ftello(stream);
    if (position < 0) {
        return 0;
    }
    const int64_t remaining = int64_t(field32(pixel_data_offset)) - position;
    *pixel_data = position;
    if (remaining < 0) {
        return 1;
    }
    const int64_t table_size = int64_t(palette_entries) * entry_size;
    const int64_t table = remaining > table_size ? table_size : remaining;
    uint8_t table_bytes[sizeof(Palette)];
    const size_t got = std::fread(table_bytes, 1, size_t(table), stream);
    if (std::ferror(stream)) {
        return 0;
    }
    // Each entry is blue, green, red, then a reserved byte that 3-byte entries lack.
    for (size_t i = 0; i < got; ++i) {
        palette.bytes[i / size_t(entry_size) * 4 + i % size_t(entry_size)] = table_bytes[i];
    }
    reduce_palette();
    if (remaining > table_size && fseeko(stream, remaining - table_size, SEEK_CUR) != 0) {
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

// Reads the headers into `bitmap_header`: 26 bytes when the information header is the
// short one, 54 otherwise. Returns the bytes read.
size_t read_headers(std::FILE* stream, bool* short_header) {
    size_t got = std::fread(bitmap_header.bytes, 1, short_headers_size, stream);
    *short_header =
        got == size_t(short_headers_size) && int32_t(field32(info_size_offset)) == short_info_size;
    if (got == size_t(short_headers_size) && !*short_header) {
        got += std::fread(bitmap_header.bytes + got, 1, bitmap_header_size - got, stream);
    }
    return got;
}

// Stored rows at any depth, RLE8 at 8 bits and RLE4 at 4; run-length encoded rows
// run bottom-up only.
int compression_of(bool short_header, int16_t depth, Compression* compression) {
    const uint32_t field =
        !short_header && int32_t(field32(info_size_offset)) >= compression_info_size
            ? field32(compression_offset)
            : stored_rows;
    const bool top_down = int32_t(field32(height_offset)) < 0;
    if (field == stored_rows) {
        *compression = Compression::stored;
    } else if (field == run_length_8 && depth == 8 && !top_down) {
        *compression = Compression::rle8;
    } else if (field == run_length_4 && depth == 4 && !top_down) {
        *compression = Compression::rle4;
    } else {
        return 0;
    }
    return 1;
}

}  // namespace

BitmapHeader bitmap_header = header_template;

void reset_bitmap_state() {
    bitmap_header = header_template;
    palette = {};
    reduce_palette();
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
    bool short_header = false;
    const size_t got = read_headers(stream, &short_header);
    if (std::ferror(stream)) {
        return read_failure(info);
    }
    if (!has_signature() || (!short_header && got < size_t(bitmap_header_size))) {
        return HeaderResult::not_a_bitmap;
    }
    const int16_t depth = int16_t(field16(short_header ? short_depth_offset : depth_offset));
    if (uint16_t(depth) > max_depth) {
        return HeaderResult::too_deep;
    }
    if (!compression_of(short_header, depth, &info->compression)) {
        return HeaderResult::unsupported_compression;
    }
    const int32_t info_size = int32_t(field32(info_size_offset));
    if (info_size > plain_info_size && fseeko(stream, info_size - plain_info_size, SEEK_CUR) != 0) {
        return read_failure(info);
    }
    if (!read_colour_table(stream, short_header ? 3 : 4, &info->pixel_data)) {
        return read_failure(info);
    }
    if (short_header) {
        info->width = field16(width_offset);
        info->height = field16(short_height_offset);
    } else {
        info->width = int32_t(field32(width_offset));
        info->height = int32_t(field32(height_offset));
    }
    info->depth = depth;
    info->top_down = info->height < 0;
    info->rows = info->top_down ? -int64_t(info->height) : info->height;
    info->row_length = row_length_for(depth, info->width);
    return HeaderResult::ok;
}
