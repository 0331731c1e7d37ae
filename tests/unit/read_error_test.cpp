// A read that fails within the pixel data (a bad sector, a device gone) ends the
// drawing with the read's error number, which picshow reports once the mode is
// back, whichever way the rows are stored: stored rows, RLE8 and RLE4 alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/bmp_builder.h"
#include "tests/support/in_process.h"
#include "viewer/bitmap_input.h"
#include "viewer/draw.h"

namespace {

// A stream that gives the first `good` bytes of `bytes`, then fails with EIO.
struct FailingSource {
    Bytes bytes;
    size_t good = 0;
    size_t at = 0;
};

ssize_t read_until_failure(void* cookie, char* buffer, size_t size) {
    FailingSource* source = static_cast<FailingSource*>(cookie);
    if (source->at >= source->good) {
        errno = EIO;
        return -1;
    }
    const size_t part = std::min(size, source->good - source->at);
    std::memcpy(buffer, source->bytes.data() + source->at, part);
    source->at += part;
    return ssize_t(part);
}

TEST(ReadError, AFailedReadInThePixelDataEndsTheDrawingWithItsNumber) {
    const auto pixel = [](int32_t x, int32_t y) { return (x * 3 + y) % 16; };
    struct Case {
        const char* name;
        uint16_t depth;
        uint32_t compression;
    };
    const Case cases[] = {{"stored rows", 8, 0}, {"RLE8", 8, 1}, {"RLE4", 4, 2}};
    for (const Case& c : cases) {
        BmpFile bmp{64, 40, c.depth, make_palette(std::vector<uint32_t>(16, 0xFFFFFF)), {}};
        bmp.compression = c.compression;
        bmp.pixels = c.compression == 0 ? pack_rows(c.depth, 64, 40, pixel)
                                        : encode_rle(c.depth, 64, 40, pixel);
        const Bytes file = make_bmp(bmp);
        const size_t pixel_data = file.size() - bmp.pixels.size();
        // In the first row's data, and half way through the rows.
        for (size_t good : {pixel_data + 10, pixel_data + bmp.pixels.size() / 2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", failing at byte " << good);
            FailingSource source{file, good};
            std::FILE* stream =
                fopencookie(&source, "rb", {read_until_failure, nullptr, nullptr, nullptr});
            ASSERT_NE(stream, nullptr);
            machine_reset(MachineKind::pc1512);
            adaptor_reset();
            reset_bitmap_state();
            ASSERT_TRUE(detect_adaptor());
            BitmapInput input{};
            input_open(&input, stream);
            BitmapInfo info{};
            ASSERT_EQ(read_bitmap_header(&input, &info), header_ok);
            enter_graphics();
            EXPECT_EQ(draw_bitmap(&input, &info), EIO);
            leave_graphics();
            input_close(&input);
        }
    }
}

}  // namespace
