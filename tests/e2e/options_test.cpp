// --help and --version, for both programs: answered on standard output before the
// adaptor is looked for, and only when they stand alone; the help's examples are
// taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

class Options : public TempDirTest {};

TEST_F(Options, HelpAndVersionAloneAnswerWithoutTheMachine) {
    struct Case {
        std::string program;
        std::string name;
        std::string usage;  // the help's first paragraph: the program's own
    };
    const Case cases[] = {
        {picshow_path(), "picshow",
         "Usage: picshow BMPFILE [4PLFILE]\n"
         "Shows a BMP file of 1, 4 or 8 bits per pixel on the Amstrad PC1512's 640 x 200,\n"
         "16-colour screen until a key is pressed, then restores the video mode. Given\n"
         "4PLFILE, also saves the screen there as a plane image file for scrshow.\n\n"},
        {scrshow_path(), "scrshow",
         "Usage: scrshow 4PLFILE\n"
         "Shows a plane image file, as picshow saves it, on the Amstrad PC1512's 640 x 200,\n"
         "16-colour screen until a key is pressed, then restores the video mode.\n\n"},
    };
    // An ordinary PC, and a window asked for where none can open: either would end
    // the run with status 1 if the machine were powered on.
    const std::vector<Env> env = {{"PC1512_MACHINE", "pc"},
                                  {"PC1512_DISPLAY", "window"},
                                  {"DISPLAY", ""},
                                  {"WAYLAND_DISPLAY", ""},
                                  {"PC1512_SCREENSHOT", path("shot.png")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_program(c.program, {"--version"}, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.name + " " PICSHOW_VERSION "\n");
        EXPECT_EQ(r.err, "");

        r = run_program(c.program, {"--help"}, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, c.usage.size()), c.usage);
        for (const char* told :
             {"--help", "--version", "PC1512_MACHINE", "PC1512_DISPLAY", "PC1512_TERMINAL",
              "PC1512_SCREENSHOT", "PC1512_SCREENSHOT_SIZE", "Exit status: 0"}) {
            EXPECT_NE(r.out.find(told), std::string::npos) << told;
        }
        EXPECT_FALSE(file_exists(path("shot.png")));

        // An answer that cannot be written is no success.
        r = run_program("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", c.program, "--help"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "write error: No space left on device\n");
    }
}

// With another argument, or spelled as a path, the words name files.
TEST_F(Options, AnyOtherUseNamesAFile) {
    BmpFile bmp;
    bmp.width = 8;
    bmp.height = 1;
    bmp.depth = 1;
    bmp.pixels = {0xFF, 0, 0, 0};
    write_file(path("--help"), make_bmp(bmp));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {picshow_path(), {path("--help")}, 0, "Done.\n", ""},
        {picshow_path(), {"--help", path("out.4pl")}, 1, "", "--help: No such file or directory\n"},
        {scrshow_path(), {"--version", "more"}, 1, "", "Syntax: SCRSHOW <4plfile>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = run_program(c.program, c.args, {{"PC1512_DISPLAY", "none"}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A PNG's width and height, from its header chunk.
std::pair<uint32_t, uint32_t> png_size(const Bytes& png) {
    const auto word = [&](size_t at) {
        return png.size() < at + 4 ? 0u
                                   : uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                         uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    return {word(16), word(20)};
}

// Every screenshot size the help gives as an example is one the programs take, to
// the pixel.
TEST_F(Options, TheHelpsScreenshotSizesAreTaken) {
    BmpFile bmp;
    bmp.width = 8;
    bmp.height = 1;
    bmp.depth = 1;
    bmp.pixels = {0xFF, 0, 0, 0};
    write_file(path("in.bmp"), make_bmp(bmp));
    const std::string help = run_program(picshow_path(), {"--help"}).out;
    int examples = 0;
    for (size_t at = help.find("such as "); at != std::string::npos;
         at = help.find("such as ", at + 1)) {
        unsigned width = 0, height = 0;
        if (std::sscanf(help.c_str() + at, "such as %ux%u", &width, &height) != 2) {
            continue;
        }
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        ++examples;
        const RunResult r = run_program(picshow_path(), {path("in.bmp")},
                                        {{"PC1512_DISPLAY", "none"},
                                         {"PC1512_SCREENSHOT", path("shot.png")},
                                         {"PC1512_SCREENSHOT_SIZE", size}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(png_size(read_file(path("shot.png"))), std::make_pair(width, height));
    }
    EXPECT_GT(examples, 0) << help;
}

}  // namespace
