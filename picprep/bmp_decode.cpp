// Reading a BMP file: the headers checked field by field before any size or offset
// is used, the colour table, then the pixel data into 8-bit RGB(A) rows, top line
// first. Pixels an RLE stream skips or leaves out stay black, as on the PC1512.
#include "picprep/bmp_decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t file_header_size = 14;
// The largest information header, the three masks after a 40-byte one, and a colour
// table of 256 entries: every header byte a file can have before its pixels.
constexpr size_t header_bytes_read = file_header_size + 124 + 12 + 256 * 4;
constexpr uint32_t rgb_compression = 0;
constexpr uint32_t rle8_compression = 1;
constexpr uint32_t rle4_compression = 2;
constexpr uint32_t bitfields_compression = 3;
constexpr uint32_t alpha_bitfields_compression = 6;

// The pixel data: the bytes from the pixel offset on, as far as they were read.
struct Span {
    const uint8_t* data;
    size_t size;
};

// Filled by read_headers and only read afterwards. Depths below 16 find their colours in the
// palette, depths from 16 up through the masks; an alpha mask of 0 means the picture has no alpha.
struct Bmp {
    int32_t width = 0;
    int32_t height = 0;  // positive: bottom-up
    uint16_t depth = 0;
    uint32_t compression = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::vector<uint32_t> palette;     // 0xRRGGBB
    uint32_t pixel_offset = 0;
};

// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Reads up to `count` bytes from the stream's position; stops at the end of the file.
// Returns false with `reason` set on a read error.
bool read_up_to(std::FILE* file, size_t count, std::vector<uint8_t>* bytes, std::string* reason) {
    const size_t start = bytes->size();
    bytes->resize(start + count);
    const size_t got = std::fread(bytes->data() + start, 1, count, file);
    bytes->resize(start + got);
    if (got < count && std::ferror(file)) {
        *reason = std::strerror(EIO);
        return false;
    }
    return true;
}

// The headers from `f`, the file's first bytes (all of them up to the pixels, or at
// least header_bytes_read), of a file of `file_size` bytes; returns "" or why the file
// is not a BMP picprep can read.
std::string read_headers(const std::vector<uint8_t>& f, uint64_t file_size, Bmp* bmp) {
    if (f.size() < file_header_size + 12) {
        return "a truncated BMP file";
    }
    bmp->pixel_offset = le32(&f[10]);
    const uint32_t info = le32(&f[14]);
    const uint8_t* h = &f[file_header_size];
    size_t entry = 4;
    if (info == 12) {
        bmp->width = le16(h + 4);
        bmp->height = int16_t(le16(h + 6));
        bmp->depth = le16(h + 10);
        entry = 3;
    } else if (info >= 40 && info <= 124 && f.size() >= file_header_size + info) {
        bmp->width = int32_t(le32(h + 4));
        bmp->height = int32_t(le32(h + 8));
        bmp->depth = le16(h + 14);
        bmp->compression = le32(h + 16);
        if (bmp->compression == bitfields_compression ||
            bmp->compression == alpha_bitfields_compression) {
            // The masks follow a 40-byte header, or are part of a larger one.
            const size_t at = file_header_size + 40;
            const size_t count = info >= 56 || bmp->compression == 6 ? 4 : 3;
            if (f.size() < at + 4 * count) {
                return "a truncated BMP file";
            }
            for (size_t i = 0; i < count; ++i) {
                bmp->masks[i] = le32(&f[at + 4 * i]);
            }
        }
    } else {
        return "an unsupported BMP header";
    }
    if (bmp->width <= 0 || bmp->height == 0 || bmp->height == INT32_MIN) {
        return "a BMP file without pixels";
    }
    const uint16_t d = bmp->depth;
    if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 24 && d != 32) {
        return "an unsupported BMP depth";
    }
    const uint32_t c = bmp->compression;
    const bool direct = d >= 16;
    if (!(c == rgb_compression || (c == rle8_compression && d == 8) ||
          (c == rle4_compression && d == 4) ||
          ((c == bitfields_compression || c == alpha_bitfields_compression) &&
           (d == 16 || d == 32)))) {
        return "an unsupported BMP compression";
    }
    if ((c == rle8_compression || c == rle4_compression) && bmp->height < 0) {
        return "an unsupported BMP compression";
    }
    if (direct && c == rgb_compression) {
        if (d == 16) {
            bmp->masks[0] = 0x7C00, bmp->masks[1] = 0x03E0, bmp->masks[2] = 0x001F;
        } else {
            bmp->masks[0] = 0xFF0000, bmp->masks[1] = 0xFF00, bmp->masks[2] = 0xFF;
        }
    }
    if (!direct) {
        const size_t table =
            file_header_size + (info == 12 ? 12 : info) + (c == bitfields_compression ? 12 : 0);
        const size_t end = bmp->pixel_offset > table && bmp->pixel_offset <= f.size()
                               ? bmp->pixel_offset
                               : f.size();
        for (size_t at = table; at + 3 <= end && bmp->palette.size() < (1u << d); at += entry) {
            bmp->palette.push_back(uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 1]) << 8 | f[at]);
        }
        bmp->palette.resize(size_t(1) << d, 0);
    }
    if (bmp->pixel_offset >= file_size) {
        return "a truncated BMP file";
    }
    return "";
}

// The most bytes of pixel data the picture can use: its stored rows, or for RLE two
// bytes a pixel (a run of one, or a literal of three in six bytes) and an end of line
// for each line; an encoder never needs more, and what lies after is never read.
uint64_t pixel_bytes_used(const Bmp& b) {
    const uint64_t lines = b.height < 0 ? uint64_t(-int64_t(b.height)) : uint64_t(b.height);
    if (b.compression == rle8_compression || b.compression == rle4_compression) {
        return 2 * (uint64_t(b.width) + 1) * lines + 2;
    }
    return (uint64_t(b.width) * b.depth + 31) / 32 * 4 * lines;
}

std::string too_large(const Bmp& b, double pixel_limit) {
    const double lines = b.height < 0 ? -double(b.height) : b.height;
    if (double(b.width) * lines <= pixel_limit) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof text, "too large: %d x %.0f pixels (at most %.0f megapixels)",
                  b.width, lines, pixel_limit / 1e6);
    return text;
}

// A component from a bit field, scaled to 8 bits.
uint8_t field(uint32_t value, uint32_t mask) {
    // The loop below looks for the lowest set bit, which an empty mask does not have.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (!(mask >> shift & 1)) {
        ++shift;
    }
    // The largest value the field can hold, which maps to 255. With mask 0x7C00 the shift is 10
    // and the top 31, so a field of 16 gives 16 * 255 / 31 = 131.
    const uint64_t top = mask >> shift;
    return uint8_t(((value & mask) >> shift) * 255 / top);
}

void put(std::vector<uint8_t>& out, size_t pixel, uint32_t rgb, int bands, uint8_t alpha) {
    uint8_t* p = &out[pixel * size_t(bands)];
    p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb);
    if (bands == 4) {
        p[3] = alpha;
    }
}

// The stored rows, `f` holding the pixel data from its first byte.
std::string decode_rows(const Span& f, const Bmp& b, int bands, std::vector<uint8_t>& out) {
    const int64_t lines = b.height < 0 ? -int64_t(b.height) : b.height;
    const uint64_t row = (uint64_t(b.width) * b.depth + 31) / 32 * 4;
    if (row * uint64_t(lines) > f.size) {
        return "a truncated BMP file";
    }
    const int bytes = b.depth / 8;
    for (int64_t r = 0; r < lines; ++r) {
        const uint8_t* src = f.data + size_t(r) * row;
        const int64_t y = b.height < 0 ? r : lines - 1 - r;
        for (int32_t x = 0; x < b.width; ++x) {
            const size_t pixel = size_t(y) * size_t(b.width) + size_t(x);
            if (b.depth < 16) {
                const size_t bit = size_t(x) * b.depth;
                const int value = src[bit / 8] >> (8 - b.depth - bit % 8) & ((1 << b.depth) - 1);
                put(out, pixel, b.palette[size_t(value)], bands, 255);
                continue;
            }
            uint32_t v = 0;
            for (int i = bytes - 1; i >= 0; --i) {
                v = v << 8 | src[size_t(x) * bytes + size_t(i)];
            }
            const uint32_t rgb = uint32_t(field(v, b.masks[0])) << 16 |
                                 uint32_t(field(v, b.masks[1])) << 8 | field(v, b.masks[2]);
            put(out, pixel, rgb, bands, field(v, b.masks[3]));
        }
    }
    return "";
}

// RLE8 and RLE4, bottom-up: runs, literals, end of line, end of bitmap and deltas.
std::string decode_rle(const Span& data, const Bmp& b, std::vector<uint8_t>& out) {
    const bool four = b.compression == rle4_compression;
    const uint8_t* f = data.data;
    const size_t size = data.size;
    size_t at = 0;
    int64_t x = 0, line = 0;  // line counts up from the bottom
    auto plot = [&](int value) {
        if (x < b.width && line < b.height) {
            const size_t pixel = size_t(b.height - 1 - line) * size_t(b.width) + size_t(x);
            put(out, pixel, b.palette[size_t(value)], 3, 255);
        }
        ++x;
    };
    while (at + 2 <= size && line < b.height) {
        const uint8_t count = f[at], code = f[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                plot(four ? (i & 1 ? code & 15 : code >> 4) : code);
            }
        } else if (code == 0) {
            x = 0, ++line;
        } else if (code == 1) {
            return "";
        } else if (code == 2) {
            if (at + 2 > size) {
                break;
            }
            x += f[at], line += f[at + 1];
            at += 2;
        } else {
            const size_t data = four ? (code + 1) / 2 : code;
            if (at + data > size) {
                break;
            }
            for (int i = 0; i < code; ++i) {
                plot(four ? (i & 1 ? f[at + size_t(i / 2)] & 15 : f[at + size_t(i / 2)] >> 4)
                          : f[at + size_t(i)]);
            }
            at += (data + 1) & ~size_t(1);
        }
    }
    return line >= b.height ? "" : "a truncated BMP file";
}

// The picture from its headers and pixel data, within the pixel limit checked before.
std::string decode_pixels(const Bmp& b, const Span& pixels, DecodedBmp* out) {
    const int64_t lines = b.height < 0 ? -int64_t(b.height) : b.height;
    out->width = b.width;
    out->height = int(lines);
    out->bands = b.masks[3] != 0 ? 4 : 3;
    out->pixels.assign(size_t(b.width) * size_t(lines) * size_t(out->bands), 0);
    return b.compression == rle8_compression || b.compression == rle4_compression
               ? decode_rle(pixels, b, out->pixels)
               : decode_rows(pixels, b, out->bands, out->pixels);
}

}  // namespace

// False with the reason left untouched means a readable file of another kind; a file that cannot
// be opened or read also sets the reason.
bool is_bmp_file(const std::string& path, std::string* reason) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    char signature[2] = {0, 0};
    const size_t got = std::fread(signature, 1, 2, file);
    if (got < 2 && std::ferror(file)) {
        *reason = std::strerror(errno);
    }
    std::fclose(file);
    return got == 2 && signature[0] == 'B' && signature[1] == 'M';
}

std::string decode_bmp(const std::vector<uint8_t>& f, double pixel_limit, DecodedBmp* out) {
    Bmp b;
    std::string reason = read_headers(f, f.size(), &b);
    if (reason.empty()) {
        reason = too_large(b, pixel_limit);
    }
    return reason.empty() ? decode_pixels(b, {&f[b.pixel_offset], f.size() - b.pixel_offset}, out)
                          : reason;
}

// The headers first, then only the pixel data they call for, from its offset: a file
// longer than its picture (or sparse, or never ending) costs no more than the picture.
std::string read_bmp_file(const std::string& path, double pixel_limit, DecodedBmp* out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    std::vector<uint8_t> head, pixels;
    std::string reason;
    struct stat status {};
    const uint64_t file_size = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)
                                   ? uint64_t(status.st_size)
                                   : UINT64_MAX;
    Bmp b;
    if (read_up_to(file, header_bytes_read, &head, &reason)) {
        // A file shorter than every header byte it could have ends where its bytes do.
        reason = read_headers(head, head.size() < header_bytes_read ? head.size() : file_size, &b);
    }
    if (reason.empty()) {
        reason = too_large(b, pixel_limit);
    }
    if (reason.empty()) {
        const uint64_t wanted = std::min(pixel_bytes_used(b), file_size - b.pixel_offset);
        if (b.pixel_offset < head.size()) {
            const size_t kept = std::min<uint64_t>(head.size() - b.pixel_offset, wanted);
            pixels.assign(head.begin() + b.pixel_offset,
                          head.begin() + b.pixel_offset + long(kept));
        } else if (fseeko(file, off_t(b.pixel_offset), SEEK_SET) != 0) {
            reason = std::strerror(errno);
        }
        if (reason.empty() && pixels.size() < wanted) {
            read_up_to(file, size_t(wanted - pixels.size()), &pixels, &reason);
        }
    }
    std::fclose(file);
    return reason.empty() ? decode_pixels(b, {pixels.data(), pixels.size()}, out) : reason;
}
