/* BMP intake: checks the signature, the depth and the compression, skips an
   information header larger than 40 bytes, reads the colour table that lies between
   the headers and the pixel data (at most 256 entries) and works out the length of a
   stored row. A 12-byte information header (OS/2 1.x) is the short form: 16-bit width,
   height and depth, no compression, and 3-byte colour table entries. */
#include "viewer/bitmap_header.h"

#include <string.h>

#include "viewer/colour_reduction.h"

/* Where the fields lie, from the start of the file. */
#define signature_offset 0
#define pixel_data_offset 10
#define info_size_offset 14
#define width_offset 18  /* 32-bit, or 16-bit in the short header */
#define height_offset 22 /* 32-bit; the short header's 16-bit height lies at 20 */
#define short_height_offset 20
#define short_depth_offset 24
#define depth_offset 28
#define compression_offset 30

#define short_headers_size 26 /* file header and a 12-byte information header */
#define short_info_size 12
#define compression_info_size 20 /* the smallest header that holds the field */
#define plain_info_size 40
#define palette_entries 256
#define max_depth 8

/* The compression field's values that picshow reads. */
#define stored_rows 0
#define run_length_8 1 /* 8 bits a pixel only */
#define run_length_4 2 /* 4 bits a pixel only */

/* What the header holds before the file is read: an uncompressed 800 × 600, 8-bit
   bitmap with its pixel data at 1078.
   clang-format off */
#define header_template_bytes                                             \
    {                                                                     \
        'B', 'M',                   /* signature */                       \
            0x36, 0x57, 0x07, 0x00, /* file size 481078 */                \
            0, 0, 0, 0,             /* reserved */                        \
            0x36, 0x04, 0, 0,       /* pixel data at 1078 */              \
            40, 0, 0, 0,            /* information header size */         \
            0x20, 0x03, 0, 0,       /* width 800 */                       \
            0x58, 0x02, 0, 0,       /* height 600 */                      \
            1, 0,                   /* planes */                          \
            8, 0,                   /* bits per pixel */                  \
            0, 0, 0, 0,             /* no compression */                  \
            0x00, 0x53, 0x07, 0x00, /* image size 480000 */               \
            0, 0, 0, 0, 0, 0, 0, 0, /* resolution */                      \
            0, 0, 0, 0, 0, 0, 0, 0  /* colours used, colours important */ \
    }
/* clang-format on */

static const BitmapHeader header_template = {header_template_bytes};
BitmapHeader bitmap_header = {header_template_bytes};

static uint16_t field16(int offset) {
    return (uint16_t)(bitmap_header.bytes[offset] | bitmap_header.bytes[offset + 1] << 8);
}

static uint32_t field32(int offset) {
    const uint8_t* b = &bitmap_header.bytes[offset];
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* A 32-bit file position as this machine holds one: on the 8086 a position past
   2 GiB lies past the end of any file it has. */
static FileOffset position_field(uint32_t value) {
    if (sizeof(FileOffset) == 4 && value > 0x7FFFFFFFUL) {
        return file_offset_max;
    }
    return (FileOffset)value;
}

/* Skips the rest of an information header larger than 40 bytes. On the 8086 a size
   that would take the position past 2 GiB leaves it at the largest one a file can
   have, past the end of any file it has, where the host's 64-bit position lands
   past the end as well: whatever follows reads as absent on both. */
static int skip_info_rest(BitmapInput* input, int32_t count) {
    if ((FileOffset)count > file_offset_max - input->position) {
        return input_seek(input, file_offset_max);
    }
    return input_skip(input, (FileOffset)count);
}

static int16_t has_signature(void) {
    return bitmap_header.bytes[signature_offset] == 'B' &&
           bitmap_header.bytes[signature_offset + 1] == 'M';
}

/* Reads the colour table up to the pixel data offset, `entry_size` bytes an entry in
   the file, and moves on to that offset. When the offset lies before the current
   position nothing is read or skipped and the rows start where the input stands.
   Returns 0 after a failed read or skip. */
static int16_t read_colour_table(BitmapInput* input, int entry_size, FileOffset* pixel_data) {
    const FileOffset position = input->position;
    const FileOffset remaining = position_field(field32(pixel_data_offset)) - position;
    const int32_t table_size = (int32_t)palette_entries * entry_size;
    int32_t table;
    int32_t got;
    int16_t entry;
    uint8_t table_bytes[sizeof(Palette)];
    *pixel_data = position;
    if (remaining < 0) {
        return 1;
    }
    table = remaining > table_size ? table_size : (int32_t)remaining;
    got = input_read(input, table_bytes, table);
    if (input->error != 0) {
        return 0;
    }
    /* Each entry is blue, green, red, then a reserved byte that 3-byte entries lack.
       The table is 1024 bytes at most: a 16-bit index, whose division the 8086 does
       in one instruction where a 32-bit one takes a library call. */
    for (entry = 0; entry < (int16_t)got; ++entry) {
        palette.bytes[entry / entry_size * 4 + entry % entry_size] = table_bytes[entry];
    }
    reduce_palette((int16_t)(((int16_t)got + entry_size - 1) / entry_size));
    if (remaining > table_size && input_skip(input, remaining - table_size) != 0) {
        return 0;
    }
    *pixel_data = position + remaining;
    return 1;
}

/* Reads the headers into `bitmap_header`: 26 bytes when the information header is the
   short one, 54 otherwise. Returns the bytes read. */
static int32_t read_headers(BitmapInput* input, int16_t* short_header) {
    int32_t got = input_read(input, bitmap_header.bytes, (int32_t)short_headers_size);
    *short_header =
        got == short_headers_size && (int32_t)field32(info_size_offset) == short_info_size;
    if (got == short_headers_size && !*short_header) {
        got += input_read(input, bitmap_header.bytes + got, (int32_t)(bitmap_header_size - got));
    }
    return got;
}

/* Stored rows at any depth, RLE8 at 8 bits and RLE4 at 4; run-length encoded rows
   run bottom-up only. */
static int16_t compression_of(int16_t short_header, int16_t depth, Compression* compression) {
    const uint32_t field =
        !short_header && (int32_t)field32(info_size_offset) >= compression_info_size
            ? field32(compression_offset)
            : stored_rows;
    const int16_t top_down = (int32_t)field32(height_offset) < 0;
    if (field == stored_rows) {
        *compression = compression_stored;
    } else if (field == run_length_8 && depth == 8 && !top_down) {
        *compression = compression_rle8;
    } else if (field == run_length_4 && depth == 4 && !top_down) {
        *compression = compression_rle4;
    } else {
        return 0;
    }
    return 1;
}

void reset_bitmap_state(void) {
    bitmap_header = header_template;
    memset(&palette, 0, sizeof palette);
    reduce_palette(palette_entries);
}

/* Worked out in 32-bit unsigned arithmetic: a row of 2^31 − 1 8-bit pixels is
   2^31 bytes long. */
uint32_t row_length_for(int16_t depth, int32_t width) {
    uint32_t length;
    if (width <= 0) {
        return 0;
    }
    length = (uint32_t)width;
    if (depth == 1) {
        length = (length + 7) / 8;
    } else if (depth == 4) {
        length = (length + 1) / 2;
    }
    return (length + 3) / 4 * 4;
}

HeaderResult read_bitmap_header(BitmapInput* input, BitmapInfo* info) {
    int16_t short_header = 0;
    int16_t depth;
    int32_t info_size;
    const int32_t got = read_headers(input, &short_header);
    if (input->error != 0) {
        info->read_error = input->error;
        return read_failed;
    }
    if (!has_signature() || (!short_header && got < bitmap_header_size)) {
        return not_a_bitmap;
    }
    depth = (int16_t)field16(short_header ? short_depth_offset : depth_offset);
    if ((uint16_t)depth > max_depth) {
        return too_deep;
    }
    if (!compression_of(short_header, depth, &info->compression)) {
        return unsupported_compression;
    }
    info_size = (int32_t)field32(info_size_offset);
    if ((info_size > plain_info_size && skip_info_rest(input, info_size - plain_info_size) != 0) ||
        !read_colour_table(input, short_header ? 3 : 4, &info->pixel_data)) {
        info->read_error = input->error;
        return read_failed;
    }
    if (short_header) {
        info->width = field16(width_offset);
        info->height = field16(short_height_offset);
    } else {
        info->width = (int32_t)field32(width_offset);
        info->height = (int32_t)field32(height_offset);
    }
    info->depth = depth;
    info->top_down = info->height < 0;
    info->rows = info->top_down ? 0 - (uint32_t)info->height : (uint32_t)info->height;
    info->row_length = row_length_for(depth, info->width);
    return header_ok;
}
