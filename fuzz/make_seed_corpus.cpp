// Writes the seed corpus of the fuzz targets: bitmaps of every depth and each
// information header size, pixel data offsets before, at and past the colour table,
// truncated files, widths and heights near 2^16 and 2^31, top-down rows, the 12-byte
// header, RLE8 and RLE4 codes and every compression value; and plane image files of
// the sizes around one plane and four.
//
// Usage: make_seed_corpus <picshow-corpus-dir> <scrshow-corpus-dir>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/plane_file.h"

namespace {

int written = 0;
int failed = 0;

void put(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        ++failed;
    }
    if (file != nullptr && std::fclose(file) != 0) {
        ++failed;
    }
    ++written;
}

// A colour table of `entries` colours that covers every threshold: components 0,
// 127, 128, 129, 192, 193 and 255 in turn.
Bytes threshold_palette(int entries) {
    static const uint8_t levels[] = {0, 127, 128, 129, 192, 193, 255};
    std::vector<uint32_t> rgb;
    for (int i = 0; i < entries; ++i) {
        const uint32_t r = levels[i % 7], g = levels[(i / 7) % 7], b = levels[(i / 49) % 7];
        rgb.push_back(r << 16 | g << 8 | b);
    }
    return make_palette(rgb);
}

BmpFile picture(uint16_t depth, int32_t width, int32_t height) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    if (depth == 4 || depth == 8) {
        bmp.palette = threshold_palette(1 << depth);
    }
    // Depths that draw nothing still get rows, laid out as 8-bit ones.
    const bool packed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    const uint16_t layout = packed ? depth : 8;
    const int values = 1 << layout;
    bmp.pixels = pack_rows(layout, width, height,
                           [values](int32_t x, int32_t y) { return (x * 7 + y * 3) % values; });
    return bmp;
}

// A header that claims `width` × `height` with only a few rows of pixel bytes.
BmpFile claimed(uint16_t depth, int32_t width, int32_t height) {
    BmpFile bmp = picture(depth, 16, 2);
    bmp.width = width;
    bmp.height = height;
    return bmp;
}

void bitmap_seeds(const std::string& dir) {
    for (uint16_t depth : {0, 1, 2, 4, 8, 16, 24, 32, 255, 65535}) {
        put(dir, "depth-" + std::to_string(depth), make_bmp(picture(depth, 21, 5)));
    }
    for (uint32_t info : {0u, 12u, 39u, 40u, 41u, 52u, 56u, 64u, 108u, 124u, 0x7FFFFFFFu,
                          0x80000000u, 0xFFFFFFFFu}) {
        BmpFile bmp = picture(4, 24, 4);
        bmp.info_size = info <= 124 ? info : 40;
        Bytes bytes = make_bmp(bmp);
        if (info > 124) {  // claimed in the header only, not laid out
            for (int i = 0; i < 4; ++i)
                bytes[14 + i] = uint8_t(info >> (8 * i));
        }
        put(dir, "info-" + std::to_string(info), bytes);
    }
    const int64_t table = 54 + 1024;
    for (int64_t offset : {int64_t(0), int64_t(14), int64_t(53), int64_t(54), int64_t(54 + 64),
                           int64_t(54 + 1023), table, table + 1, table + 100, int64_t(0x7FFFFFFF),
                           int64_t(0x80000000), int64_t(0xFFFFFFFF)}) {
        BmpFile bmp = picture(8, 16, 3);
        bmp.pixel_offset = offset <= table + 100 ? offset : -1;
        Bytes bytes = make_bmp(bmp);
        for (int i = 0; i < 4; ++i)
            bytes[10 + i] = uint8_t(uint64_t(offset) >> (8 * i));
        put(dir, "offset-" + std::to_string(offset), bytes);
    }
    const Bytes full = make_bmp(picture(8, 640, 200));
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(14), size_t(53), size_t(54),
                          size_t(54 + 512), size_t(table + 640 * 100 + 3), full.size() - 1}) {
        put(dir, "truncated-" + std::to_string(length),
            Bytes(full.begin(), full.begin() + long(length)));
    }
    put(dir, "full-8bit", full);
    put(dir, "full-4bit", make_bmp(picture(4, 640, 200)));
    put(dir, "full-1bit", make_bmp(picture(1, 640, 200)));
    put(dir, "large-4bit", make_bmp(picture(4, 700, 230)));
    for (int32_t size : {-2147483647 - 1,
                         -65536,
                         -1,
                         0,
                         1,
                         7,
                         8,
                         12,
                         13,
                         199,
                         200,
                         201,
                         639,
                         640,
                         641,
                         32767,
                         32768,
                         65535,
                         65536,
                         2147483640,
                         2147483647}) {
        for (uint16_t depth : {1, 4, 8}) {
            const std::string tag = std::to_string(size) + "-" + std::to_string(depth);
            put(dir, "width-" + tag, make_bmp(claimed(depth, size, 2)));
            put(dir, "height-" + tag, make_bmp(claimed(depth, 16, size)));
        }
    }
}

// Stored rows top-down (a negative height), from one row to taller than the screen.
void top_down_seeds(const std::string& dir) {
    for (uint16_t depth : {1, 4, 8}) {
        for (int32_t height : {1, 5, 200, 230}) {
            BmpFile bmp = picture(depth, depth == 8 ? 300 : 660, height);
            bmp.height = -height;
            put(dir, "top-down-" + std::to_string(depth) + "-" + std::to_string(height),
                make_bmp(bmp));
        }
    }
}

// The 12-byte header: 3-byte colour table entries, a pixel data offset before the
// table, inside an entry and past 256 entries, and files cut around its 26 bytes.
void short_header_seeds(const std::string& dir) {
    for (uint16_t depth : {1, 4, 8}) {
        BmpFile bmp = picture(depth, 37, 6);
        bmp.info_size = 12;
        Bytes table;
        for (size_t i = 0; i < bmp.palette.size(); ++i) {
            if (i % 4 != 3) {
                table.push_back(bmp.palette[i]);
            }
        }
        bmp.palette = table;
        put(dir, "short-" + std::to_string(depth), make_bmp(bmp));
        for (int64_t offset : {int64_t(10), int64_t(26), int64_t(26 + 5), int64_t(26 + 900)}) {
            BmpFile moved = bmp;
            moved.pixel_offset = offset;
            if (offset > 26 + int64_t(table.size())) {
                moved.palette.resize(size_t(offset - 26), 0x99);
            }
            put(dir, "short-" + std::to_string(depth) + "-offset-" + std::to_string(offset),
                make_bmp(moved));
        }
    }
    const Bytes whole = make_bmp([] {
        BmpFile bmp = picture(1, 16, 2);
        bmp.info_size = 12;
        return bmp;
    }());
    for (size_t length : {size_t(18), size_t(25), size_t(26), size_t(27)}) {
        put(dir, "short-cut-" + std::to_string(length),
            Bytes(whole.begin(), whole.begin() + long(length)));
    }
}

// Hand-made codes that use every one: a run, literals whose bytes are odd and even in
// number (an odd count is padded), an end of line, a delta, a run past the width and
// an end of bitmap.
Bytes every_code(bool rle4) {
    if (rle4) {
        return {5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0,    0, 4, 0x9A, 0xBC,
                0, 0,    0, 2, 3,    1,    255,  0x21, 0, 0, 0,    1};
    }
    return {5,    0x12, 0, 3, 0x34, 0x56, 0x78, 0,   0,    4, 0x9A, 0xBC, 0xDE,
            0xF0, 0,    0, 0, 2,    3,    1,    255, 0x21, 0, 0,    0,    1};
}

void run_length_seeds(const std::string& dir) {
    for (uint16_t depth : {4, 8}) {
        const std::string tag = depth == 8 ? "rle8" : "rle4";
        const uint32_t compression = depth == 8 ? 1 : 2;
        for (int32_t width : {13, 640, 700}) {
            BmpFile bmp = picture(depth, width, 203);
            bmp.compression = compression;
            const int values = 1 << depth;
            bmp.pixels = encode_rle(depth, width, 203, [values](int32_t x, int32_t y) {
                return (x / 5 + y / 3) % values;
            });
            put(dir, tag + "-" + std::to_string(width), make_bmp(bmp));
        }
        BmpFile codes = picture(depth, 20, 4);
        codes.compression = compression;
        codes.pixels = every_code(depth == 4);
        const Bytes whole = make_bmp(codes);
        put(dir, tag + "-every-code", whole);
        // Cut inside a run, inside a literal and inside a delta.
        const size_t start = whole.size() - codes.pixels.size();
        for (size_t cut : {size_t(1), size_t(5), size_t(17)}) {
            put(dir, tag + "-cut-" + std::to_string(cut),
                Bytes(whole.begin(), whole.begin() + long(start + cut)));
        }
        codes.height = 2147483647;
        put(dir, tag + "-claims-2^31-rows", make_bmp(codes));
        codes.height = -4;
        put(dir, tag + "-top-down", make_bmp(codes));
    }
    for (uint32_t compression = 0; compression <= 5; ++compression) {
        for (uint16_t depth : {1, 4, 8}) {
            BmpFile bmp = picture(depth, 16, 3);
            bmp.compression = compression;
            put(dir, "compression-" + std::to_string(compression) + "-" + std::to_string(depth),
                make_bmp(bmp));
        }
    }
}

void plane_file_seeds(const std::string& dir) {
    for (size_t size :
         {size_t(0), size_t(1), plane_size - 1, plane_size, plane_size + 1, 2 * plane_size,
          plane_file_size - 1, plane_file_size, plane_file_size + 1, plane_file_size + 4096}) {
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = uint8_t((i * 131 + i / plane_size * 17) ^ (i >> 7));
        }
        put(dir, "planes-" + std::to_string(size), bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: make_seed_corpus <picshow-corpus-dir> <scrshow-corpus-dir>\n", stderr);
        return 1;
    }
    bitmap_seeds(argv[1]);
    top_down_seeds(argv[1]);
    short_header_seeds(argv[1]);
    run_length_seeds(argv[1]);
    plane_file_seeds(argv[2]);
    std::printf("%d seed files written\n", written);
    return failed == 0 ? 0 : 1;
}
