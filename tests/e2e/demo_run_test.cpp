// scripts/demo's run in a fresh checkout of its own (no build/ yet): what it prints
// and the files it leaves, with its installing and building stood in for
// (scripts/setup does nothing here, cmake's configure makes build/, and its build puts
// a link to the suite's own program there for each target it is asked to build), so
// that only the script's own part is under test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

class DemoRun : public TempDirTest {};

void write_script(const std::string& name, const std::string& text) {
    write_file(name, Bytes(text.begin(), text.end()));
    ASSERT_EQ(chmod(name.c_str(), 0755), 0);
}

TEST_F(DemoRun, ShowsTheTestCardInBothProgramsAndSaysWhereTheScreenshotsAre) {
    const std::string checkout = path("checkout");
    for (const char* folder : {"", "/scripts", "/samples", "/stubs"}) {
        ASSERT_EQ(mkdir((checkout + folder).c_str(), 0755), 0);
    }
    const std::string samples = sample_path("");
    const std::string source = samples.substr(0, samples.find_last_of('/', samples.size() - 2));
    write_file(checkout + "/scripts/demo", read_file(source + "/scripts/demo"));
    write_script(checkout + "/scripts/setup", "#!/bin/sh\nexit 0\n");
    write_script(checkout + "/stubs/cmake",
                 "#!/bin/sh\n"
                 "[ \"$1\" = --build ] || exec mkdir -p build\n"
                 "while [ $# -gt 0 ] && [ \"$1\" != --target ]; do shift; done\n"
                 "[ $# -gt 0 ] && shift\n"
                 "for target; do ln -s \"$(printenv built_$target)\" build/$target; done\n");
    write_file(checkout + "/samples/testcard.bmp", read_file(sample_path("testcard.bmp")));
    const char* search = std::getenv("PATH");
    const RunResult r = run_program(
        "/bin/bash", {checkout + "/scripts/demo"},
        {{"PATH", checkout + "/stubs:" + (search != nullptr ? search : "/usr/bin:/bin")},
         {"built_picshow", picshow_path()},
         {"built_scrshow", scrshow_path()},
         {"PC1512_DISPLAY", "none"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Done.\nScreenshots: build/picshow.png build/scrshow.png\n");
    EXPECT_EQ(read_file(checkout + "/build/testcard.4pl").size(), 64764u);
    // A PNG's size is in its header's first chunk.
    for (const char* shot : {"/build/picshow.png", "/build/scrshow.png"}) {
        SCOPED_TRACE(shot);
        const Bytes png = read_file(checkout + shot);
        ASSERT_GE(png.size(), 24u);
        auto field = [&](size_t at) {
            return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                   uint32_t(png[at + 2]) << 8 | png[at + 3];
        };
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        EXPECT_EQ(field(16), 960u);
        EXPECT_EQ(field(20), 720u);
    }
}

}  // namespace
