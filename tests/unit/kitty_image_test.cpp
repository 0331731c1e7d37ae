// The kitty image's framing read back as the terminal reads it: escape sequences of
// at most 4096 bytes of base64 each, the first with the image's keys, every one but
// the last saying more follow, and together the PNG byte for byte, at every length
// around the chunks' boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "presentation/terminal_display.h"

namespace {

constexpr size_t chunk = 4096;

std::string decode_base64(const std::string& text, bool* ok) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    *ok = text.size() % 4 == 0;
    for (size_t i = 0; *ok && i < text.size(); i += 4) {
        uint32_t group = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c == '\0' ? nullptr : std::strchr(digits, c);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                group <<= 6;
            } else if (at == nullptr || pad > 0) {
                *ok = false;
            } else {
                group = group << 6 | uint32_t(at - digits);
            }
        }
        out += char(group >> 16);
        if (pad < 2) {
            out += char(group >> 8 & 0xFF);
        }
        if (pad < 1) {
            out += char(group & 0xFF);
        }
    }
    return out;
}

struct Sequence {
    std::string keys;     // before the ';'
    std::string payload;  // after it
};

// The sequences ESC _ G keys ; payload ESC \ that make up `text`, which must hold
// nothing else.
std::vector<Sequence> split_sequences(const std::string& text, bool* whole) {
    std::vector<Sequence> sequences;
    *whole = true;
    for (size_t at = 0; at < text.size();) {
        const size_t stop = text.find("\x1b\\", at);
        const size_t semicolon = text.find(';', at);
        if (text.compare(at, 3, "\x1b_G") != 0 || stop == std::string::npos || semicolon > stop) {
            *whole = false;
            break;
        }
        sequences.push_back({text.substr(at + 3, semicolon - at - 3),
                             text.substr(semicolon + 1, stop - semicolon - 1)});
        at = stop + 2;
    }
    return sequences;
}

}  // namespace

TEST(KittyImage, TheChunksCarryThePngWholeAtEveryLengthAroundTheirBoundaries) {
    // PNG lengths whose base64 is a few bytes, one short of a chunk, exactly one, two
    // and three chunks, and a group more than that, with each padding.
    const size_t lengths[] = {1, 2, 3, 3069, 3071, 3072, 3073, 3074, 6143, 6144, 6145, 9216, 9217};
    for (size_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        std::string png(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            png[i] = char((i * 151 + 7) % 256);
        }
        bool whole = false;
        const std::vector<Sequence> sequences = split_sequences(terminal_kitty_image(png), &whole);
        ASSERT_TRUE(whole) << "not escape sequences of the kitty protocol alone";
        const size_t base64_length = (length + 2) / 3 * 4;
        ASSERT_EQ(sequences.size(), (base64_length + chunk - 1) / chunk);
        std::string text;
        for (size_t k = 0; k < sequences.size(); ++k) {
            const bool last = k + 1 == sequences.size();
            const std::string more = last ? "m=0" : "m=1";
            EXPECT_EQ(sequences[k].keys, k == 0 ? "a=T,f=100,q=2," + more : more) << "chunk " << k;
            EXPECT_EQ(sequences[k].payload.size(), last ? base64_length - k * chunk : chunk)
                << "chunk " << k;
            text += sequences[k].payload;
        }
        bool decoded = false;
        EXPECT_EQ(decode_base64(text, &decoded), png);
        EXPECT_TRUE(decoded) << "not base64";
    }
}
