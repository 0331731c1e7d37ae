// The drawing where the machine declines its faster groups (a host without AVX2, a
// DOS heap without room for the tables): the shared C's groups and the RLE path's
// colour lines show the same screen as the fast groups, at every depth; scrshow's
// reading through its own buffer (the DOS build's way where memory is short) shows
// and reports what the reads straight into display memory do; and the 16-colour
// mode starts black in every plane whatever write mask the last program left, on a
// BIOS whose mode set clears only through that mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loader/scrshow.h"
#include "machine/emulated/pc1512.h"
#include "machine/machine.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "viewer/picshow.h"

namespace {

class PortableDrawing : public TempDirTest {
protected:
    void TearDown() override {
        machine_declines_fast_groups = false;
        machine_bios_clears_through_mask = false;
        machine_declines_direct_reads = false;
        TempDirTest::TearDown();
    }

    // The screen picshow shows of `file`, the fast groups declined or not.
    std::vector<uint8_t> shown(const std::string& file, bool declined) {
        machine_declines_fast_groups = declined;
        EXPECT_EQ(run_in_process(picshow_main, {"picshow", file}), 0);
        machine_declines_fast_groups = false;
        return machine.key_wait_screen;
    }
};

// Every colour the thresholds give (all but dark grey, which needs intensity without
// a plane): at 8 bits 256 entries with components on both sides of 128 and 192, at 4
// bits entry v is colour v as the monitor shows it.
std::vector<uint32_t> all_colours_palette(uint16_t depth) {
    std::vector<uint32_t> rgb;
    for (int v = 0; v < (depth == 8 ? 256 : 16); ++v) {
        const uint8_t levels[4] = {0, 130, 170, 250};
        const uint32_t on = v & 8 ? 255 : 170;
        rgb.push_back(depth == 8
                          ? uint32_t(levels[v & 3]) << 16 | uint32_t(levels[v >> 2 & 3]) << 8 |
                                levels[v >> 4 & 3]
                          : (v & 4 ? on << 16 : 0) | (v & 2 ? on << 8 : 0) | (v & 1 ? on : 0));
    }
    return rgb;
}

TEST_F(PortableDrawing, TheSharedGroupsShowWhatTheFastGroupsShow) {
    // Runs of a few equal pixels between busy stretches, so that RLE data has runs
    // and literals of odd and even lengths.
    auto pixels = [](int values) {
        return [values](int32_t x, int32_t y) {
            const uint32_t h = uint32_t(x / 3 * 2654435761u) ^ uint32_t(y * 40503u);
            return int((x % 11 < 4 ? h >> 7 : uint32_t(x * 7 + y * 13) ^ h) % uint32_t(values));
        };
    };
    struct Case {
        uint16_t depth;
        uint32_t compression;  // 1 RLE8, 2 RLE4
        int32_t width, height;
    };
    const Case cases[] = {
        {1, 0, 637, 203}, {4, 0, 637, 203}, {8, 0, 637, 203}, {8, 0, 700, 37},
        {8, 0, 13, 21},   {8, 0, 3, 5},     {4, 0, 9, 7},     {8, 1, 637, 203},
        {8, 1, 701, 19},  {4, 2, 637, 203}, {4, 2, 13, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, compression " << c.compression << ", "
                                        << c.width << " x " << c.height);
        const int values = c.depth == 1 ? 2 : c.depth == 4 ? 16 : 256;
        BmpFile bmp{c.width, c.height, c.depth, make_palette(all_colours_palette(c.depth)), {}};
        bmp.compression = c.compression;
        bmp.pixels = c.compression == 0 ? pack_rows(c.depth, c.width, c.height, pixels(values))
                                        : encode_rle(c.depth, c.width, c.height, pixels(values));
        const std::string file = path("picture.bmp");
        write_file(file, make_bmp(bmp));
        const std::vector<uint8_t> fast = shown(file, false);
        const std::vector<uint8_t> portable = shown(file, true);
        ASSERT_EQ(fast.size(), 640u * 200u);
        uint32_t used = 0;
        for (uint8_t colour : fast) {
            used |= 1u << colour;
        }
        if (c.width > 600) {
            EXPECT_EQ(used, c.depth == 1 ? 0x8001u : 0xFEFFu) << "every colour is drawn";
        }
        EXPECT_TRUE(fast == portable);
    }
}

// A short file leaves the rest of each plane colour 0, the planes after the end of
// the file too; a file that cannot be read (a directory) is reported, not shown.
TEST_F(PortableDrawing, ScrshowsOwnBufferShowsAndReportsWhatTheDirectReadsDo) {
    struct Outcome {
        int status;
        std::string err;
        std::vector<uint8_t> screen;
    };
    auto load = [&](const std::string& file, bool declined) {
        machine_declines_direct_reads = declined;
        testing::internal::CaptureStderr();
        const int status = run_in_process(scrshow_main, {"scrshow", file});
        machine_declines_direct_reads = false;
        return Outcome{status, testing::internal::GetCapturedStderr(),
                       status == 0 ? machine.key_wait_screen : std::vector<uint8_t>{}};
    };
    const std::string file = path("picture.4pl");
    for (size_t size : {plane_file_size, size_t(20000), plane_size - 3, size_t(0)}) {
        SCOPED_TRACE(size);
        // Every plane's bytes all set: what a plane leaves unread shows as colour 0.
        write_file(file, Bytes(size, 0xFF));
        const Outcome direct = load(file, false);
        const Outcome buffered = load(file, true);
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(buffered.status, 0) << buffered.err;
        EXPECT_TRUE(buffered.screen == direct.screen);
        EXPECT_TRUE(direct.screen == colours_from_planes(Bytes(size, 0xFF)));
    }
    const Outcome direct = load(dir, false);
    const Outcome buffered = load(dir, true);
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(direct.err, dir + ": Is a directory\n");
    EXPECT_EQ(buffered.status, direct.status);
    EXPECT_EQ(buffered.err, direct.err);
}

TEST(ModeSwitch, TheModeStartsBlackWhateverMaskTheLastProgramLeft) {
    for (uint8_t mask : {0x00, 0x02, 0x0E}) {
        SCOPED_TRACE(int(mask));
        // The last program's picture in every plane, and the mask it narrowed.
        machine_reset(MachineKind::pc1512);
        bios_set_video_mode(6);
        std::memset(machine.planes, 0xA5, sizeof machine.planes);
        machine.write_mask = mask;
        bios_set_video_mode(3);
        machine_bios_clears_through_mask = true;
        adaptor_reset();
        detect_adaptor();
        enter_graphics();
        machine_bios_clears_through_mask = false;
        for (int plane = 0; plane < plane_count; ++plane) {
            const uint8_t* p = machine.planes[plane];
            EXPECT_EQ(std::count(p, p + plane_bytes, 0), plane_bytes) << "plane " << plane;
        }
    }
}

}  // namespace
