// A fixed sweep over small bitmaps, run in-process with the checks the picshow fuzz
// targets apply to every input: each byte of the file and information headers set
// to 0, to 0xFF, to its complement and with each single bit flipped, and the file cut
// at every length. Whatever a damaged header claims, the run must end in the text
// mode with status 0 or 1, a successful one must export the screen it showed, and
// that screen must be the plain reading's of the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

struct Sample {
    const char* name;
    BmpFile bmp;
    size_t header_size;  // file header and information header
};

BmpFile sample(uint16_t depth, int32_t width, int32_t height, uint32_t info_size,
               uint32_t compression) {
    BmpFile bmp;
    bmp.depth = depth;
    bmp.width = width;
    bmp.height = height;
    bmp.info_size = info_size;
    bmp.compression = compression;
    const int entries = depth == 1 ? 2 : 16;
    std::vector<uint32_t> rgb;
    for (int i = 0; i < entries; ++i) {
        rgb.push_back(uint32_t(i * 0x11) << 16 | uint32_t(255 - i * 0x11) << 8 | uint32_t(i * 37));
    }
    bmp.palette = make_palette(rgb, info_size == 12 ? 3 : 4);
    const auto pixel = [entries](int32_t x, int32_t y) { return (x * 5 + y * 3) % entries; };
    bmp.pixels = compression == 0 ? pack_rows(depth, width, height, pixel)
                                  : encode_rle(depth, width, height, pixel);
    return bmp;
}

std::vector<Sample> samples() {
    return {
        {"4-bit", sample(4, 21, 5, 40, 0), 54},
        {"1-bit, 12-byte header", sample(1, 19, 3, 12, 0), 26},
        {"RLE8", sample(8, 13, 4, 40, 1), 54},
        {"RLE4", sample(4, 11, 3, 40, 2), 54},
    };
}

// The values a header byte is set to: 0, 0xFF, its complement and each bit flipped.
std::vector<uint8_t> damaged_values(uint8_t byte) {
    std::vector<uint8_t> values = {0x00, 0xFF, uint8_t(~byte)};
    for (int bit = 0; bit < 8; ++bit) {
        values.push_back(uint8_t(byte ^ (1 << bit)));
    }
    return values;
}

class HeaderSweep : public ::testing::Test {
protected:
    void SetUp() override { export_dir = make_export_dir(); }
    void TearDown() override { remove_tree(export_dir); }

    // The export target's checks, then the plain reading's screen.
    void expect_sound(const Bytes& file, const std::string& what) {
        const char* fault = picshow_run_fault(file.data(), file.size(), export_dir);
        if (fault == nullptr) {
            fault = picshow_reading_fault(file.data(), file.size());
        }
        EXPECT_EQ(fault, nullptr) << what << ": " << fault;
    }

    std::string export_dir;
};

TEST_F(HeaderSweep, EveryDamagedHeaderByteEndsSoundly) {
    for (const Sample& s : samples()) {
        const Bytes good = make_bmp(s.bmp);
        expect_sound(good, std::string(s.name) + " undamaged");
        for (size_t offset = 0; offset < s.header_size; ++offset) {
            for (uint8_t value : damaged_values(good[offset])) {
                Bytes file = good;
                file[offset] = value;
                expect_sound(file, std::string(s.name) + ", byte " + std::to_string(offset) +
                                       " set to " + std::to_string(value));
            }
        }
    }
}

TEST_F(HeaderSweep, EveryTruncationEndsSoundly) {
    for (const Sample& s : samples()) {
        const Bytes good = make_bmp(s.bmp);
        for (size_t length = 0; length < good.size(); ++length) {
            expect_sound(Bytes(good.begin(), good.begin() + long(length)),
                         std::string(s.name) + " cut at " + std::to_string(length));
        }
    }
}

}  // namespace
