// scrshow run as a user would: messages, statuses and the screen it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

const char* const adaptor_message = "This program requires an Amstrad PC1512 graphics adaptor.\n";
const char* const syntax_message = "Syntax: SCRSHOW <4plfile>\n";

class Scrshow : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        picture = dir + "/picture.4pl";
        shot = dir + "/shot.png";
        write_file(picture, varied_planes(plane_file_size));
    }

    // Runs scrshow with a screenshot asked for, after removing the last one.
    RunResult show(const std::vector<std::string>& args, std::vector<Env> env = {},
                   const std::string& input = "") {
        std::remove(shot.c_str());
        env.push_back({"PC1512_SCREENSHOT", shot});
        return run_program(scrshow_path(), args, env, input);
    }

    std::string picture;
    std::string shot;
};

}  // namespace

TEST(ScrshowSyntax, WithoutArgumentsPrintsItsSyntax) {
    const RunResult r = run_program(scrshow_path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Syntax: SCRSHOW <4plfile>\n");
}

// Every failure is one line on standard error and status 1, before any key wait;
// a successful run prints nothing and waits for one key.
TEST_F(Scrshow, MessagesAndStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Env> env;
        std::string input;
        std::string err;
        int status;
    };
    const std::string missing = dir + "/missing.4pl";
    const Case cases[] = {
        {"no argument", {}, {}, "", syntax_message, 1},
        {"no argument, pc1512 named", {}, {{"PC1512_MACHINE", "pc1512"}}, "", syntax_message, 1},
        {"no argument, no adaptor",
         {},
         {{"PC1512_MACHINE", "pc1512-no-adaptor"}},
         "",
         adaptor_message,
         1},
        {"no argument, ordinary pc", {}, {{"PC1512_MACHINE", "pc"}}, "", adaptor_message, 1},
        {"file, no adaptor",
         {picture},
         {{"PC1512_MACHINE", "pc1512-no-adaptor"}},
         "",
         adaptor_message,
         1},
        {"file, ordinary pc", {picture}, {{"PC1512_MACHINE", "pc"}}, "", adaptor_message, 1},
        {"unknown machine",
         {picture},
         {{"PC1512_MACHINE", "pc1640"}},
         "",
         "PC1512_MACHINE: unknown machine \"pc1640\" (use pc1512, pc1512-no-adaptor or pc)\n",
         1},
        {"missing file", {missing}, {}, "", missing + ": No such file or directory\n", 1},
        {"directory as the file", {dir}, {}, "", dir + ": Is a directory\n", 1},
        {"a path through a file", {picture + "/x"}, {}, "", picture + "/x: Not a directory\n", 1},
        {"file", {picture}, {}, "", "", 0},
        {"file, pc1512 named", {picture}, {{"PC1512_MACHINE", "pc1512"}}, "", "", 0},
        {"file and a key", {picture}, {}, "q", "", 0},
        {"a second file", {picture, "more"}, {}, "", syntax_message, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = show(c.args, c.env, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(file_exists(shot), c.status == 0) << "a key wait happened";
    }
}

// The screen at the key wait holds the file's first four plane images; what a short
// file does not supply shows colour 0, and so does display offset 16191, the last
// eight pixels of line 199, which no plane image covers.
TEST_F(Scrshow, ShowsTheFilePixelByPixel) {
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes long_file = varied_planes(plane_file_size + 5000);
    std::fill(long_file.begin() + plane_file_size, long_file.end(), 0xFF);
    const Case cases[] = {
        {"full", varied_planes(plane_file_size)},
        {"all bits set", Bytes(plane_file_size, 0xFF)},
        {"longer than four planes", long_file},
        {"one plane", varied_planes(plane_size)},
        {"one plane and a part", varied_planes(20000)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(picture, c.file);
        const RunResult r = show({picture});
        ASSERT_EQ(r.status, 0) << r.err;
        const Screenshot s = read_screenshot(shot);
        ASSERT_TRUE(s.ok);
        const size_t loaded = std::min(c.file.size(), plane_file_size);
        const Bytes expected = colours_from_planes(Bytes(c.file.begin(), c.file.begin() + loaded));
        ASSERT_EQ(s.pixels.size(), expected.size());
        size_t differences = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (s.pixels[i] != expected[i] && differences++ < 5) {
                ADD_FAILURE() << "pixel (" << i % 640 << ", " << i / 640 << "): shown "
                              << int(s.pixels[i]) << ", file gives " << int(expected[i]);
            }
        }
        EXPECT_EQ(differences, 0u);
    }
    // The reference itself: every colour of a varied file, and the unmapped corner.
    const Bytes full = colours_from_planes(varied_planes(plane_file_size));
    EXPECT_EQ(std::set<uint8_t>(full.begin(), full.end()).size(), 16u);
    const Bytes white = colours_from_planes(Bytes(plane_file_size, 0xFF));
    EXPECT_EQ(std::count(white.begin(), white.end(), 15), 640 * 200 - 8);
    EXPECT_EQ(std::count(white.end() - 8, white.end(), 0), 8);
}

TEST_F(Scrshow, ScreenshotIsA640By200RgbiPngWithThePixelShape) {
    ASSERT_EQ(show({picture}).status, 0);
    const Screenshot s = read_screenshot(shot);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 200u);
    EXPECT_EQ(s.palette, std::vector<uint32_t>(std::begin(rgbi), std::end(rgbi)));
    // Pixels per unit across and down: a pixel 5 wide and 12 tall.
    ASSERT_TRUE(s.has_phys);
    EXPECT_EQ(uint64_t(s.phys_x) * 5, uint64_t(s.phys_y) * 12) << s.phys_x << " × " << s.phys_y;
}

// A screenshot that cannot be written is reported once the mode is back, and the
// run fails.
TEST_F(Scrshow, ScreenshotThatCannotBeWrittenFailsTheRun) {
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir + "/missing/shot.png", "No such file or directory"},
        {dir, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult r = run_program(scrshow_path(), {picture}, {{"PC1512_SCREENSHOT", c.path}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.path + ": " + c.error + "\n");
    }
}
