// The bundled test card: the committed file is what its generator writes, picshow
// shows every colour a bitmap can reach on it, and scrshow shows picshow's export
// of it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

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
    const Screenshot picture = read_screenshot(dir + "/picshow.png");
    ASSERT_TRUE(picture.ok);
    // Colour 8 is intensity alone: any component above 192 also sets its own plane.
    const std::set<int> reachable = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::set<int>(picture.pixels.begin(), picture.pixels.end()), reachable);
    EXPECT_TRUE(colours_from_planes(read_file(dir + "/card.4pl")) == [&] {
        Bytes saved = picture.pixels;
        std::fill(saved.end() - 8, saved.end(), 0);  // offset 16191 is not in the file
        return saved;
    }());

    const RunResult again = run_program(scrshow_path(), {dir + "/card.4pl"},
                                        {{"PC1512_SCREENSHOT", dir + "/scrshow.png"}});
    ASSERT_EQ(again.status, 0) << again.err;
    const Screenshot reshown = read_screenshot(dir + "/scrshow.png");
    ASSERT_TRUE(reshown.ok);
    EXPECT_TRUE(reshown.pixels == colours_from_planes(read_file(dir + "/card.4pl")));
}

}  // namespace
