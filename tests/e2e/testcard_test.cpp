// The bundled test card: the committed file is what its generator writes, picshow
// shows every colour a bitmap can reach on it and exports exactly the plane image
// file recorded here by its hash, and scrshow shows that export again.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

// The 64-bit FNV-1a hash of picshow's export of the test card as it is now: any
// change to a colour or a position on the screen changes it.
constexpr uint64_t exported_card_hash = 0x6f81bae0d89395c6;

uint64_t fnv1a(const Bytes& bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001b3;
    }
    return hash;
}

class TestCard : public TempDirTest {};

TEST_F(TestCard, IsWhatTheGeneratorWrites) {
    const std::string made = dir + "/testcard.bmp";
    const RunResult r = run_program(make_testcard_path(), {made});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes committed = read_file(sample_path("testcard.bmp"));
    ASSERT_EQ(committed.size(), 54u + 1024 + 640 * 200);
    EXPECT_TRUE(read_file(made) == committed) << "rebuild samples/testcard.bmp with make_testcard";
}

TEST_F(TestCard, ShowsEveryReachableColourAndComesBackThroughScrshow) {
    const RunResult shown =
        run_program(picshow_path(), {sample_path("testcard.bmp"), dir + "/card.4pl"},
                    {{"PC1512_SCREENSHOT", dir + "/picshow.png"}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "Done.\n");
    EXPECT_EQ(fnv1a(read_file(dir + "/card.4pl")), exported_card_hash)
        << "the test card's export changed";
    const Screenshot picture = read_screenshot(dir + "/picshow.png");
    ASSERT_TRUE(picture.ok);
    // Colour 8 is intensity alone: any component above 192 also sets its own plane.
    const std::set<int> reachable = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::set<int>(picture.pixels.begin(), picture.pixels.end()), reachable);
    EXPECT_TRUE(colours_from_planes(read_file(dir + "/card.4pl")) ==
                screen_kept_in_planes(picture.pixels));

    const RunResult again = run_program(scrshow_path(), {dir + "/card.4pl"},
                                        {{"PC1512_SCREENSHOT", dir + "/scrshow.png"}});
    ASSERT_EQ(again.status, 0) << again.err;
    const Screenshot reshown = read_screenshot(dir + "/scrshow.png");
    ASSERT_TRUE(reshown.ok);
    EXPECT_TRUE(reshown.pixels == colours_from_planes(read_file(dir + "/card.4pl")));
}

}  // namespace
