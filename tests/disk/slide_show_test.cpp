// The disks picprep --disk makes, in DOSBox-X's PC1512: the image mounted as drive A:,
// its SHOW.BAT shows every picture of the disk in order, each screen the one its file
// gives, and ends back at the prompt in the text mode it started in. KEYWAITS.COM
// (key_waits.asm) announces each program's key wait, so that the harness takes the
// screen there and presses a key.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Stripes of every colour at slants that differ with `seed`.
Bytes picture(int seed) {
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t level = i & 8 ? 0xFF : 0xAA;
        palette.push_back((i & 4 ? level << 16 : 0) | (i & 2 ? level << 8 : 0) |
                          (i & 1 ? level : 0));
    }
    return make_packed_bmp(8, 640, 200, palette, [seed](int32_t x, int32_t y) {
        return (x / (8 + seed) + y * seed) & 15;
    });
}

Bytes file_on(const std::string& image, const std::string& name, const std::string& dir) {
    const std::string out = dir + "/from-disk";
    std::remove(out.c_str());
    const RunResult r = run_program("/usr/bin/mcopy", {"-n", "-i", image, "::" + name, out},
                                    {{"MTOOLS_SKIP_CHECK", "1"}});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return file_exists(out) ? read_file(out) : Bytes{};
}

// The screen picshow shows of a bitmap, from the host program's screenshot.
Bytes screen_of_bitmap(const Bytes& bmp, const std::string& dir) {
    write_file(dir + "/shown.bmp", bmp);
    const RunResult r = run_program(picshow_path(), {dir + "/shown.bmp"},
                                    {{"PC1512_SCREENSHOT", dir + "/shown.png"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_screenshot(dir + "/shown.png").pixels;
}

// RUN.COM's video mode before the program it ran: the mode at that point.
int mode_at(const std::string& result) {
    std::istringstream fields(result);
    unsigned status = 0, before = 0;
    fields >> std::hex >> status >> before;
    return int(before);
}

class SlideShow : public TempDirTest {};

struct Disk {
    const char* format;
    const char* program;
    const char* extension;
};

TEST_F(SlideShow, ShowsEveryPictureInOrderAndEndsInTheModeItStartedIn) {
    const char* names[] = {"first.bmp", "x y%z~.bmp", "last.bmp"};
    std::vector<std::string> pictures;
    for (size_t i = 0; i < std::size(names); ++i) {
        pictures.push_back(path(names[i]));
        write_file(pictures.back(), picture(int(i)));
    }
    const Disk disks[] = {{"4pl", "SCRSHOW", "4PL"}, {"bmp", "PICSHOW", "BMP"}};
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.format);
        const std::string image = path(std::string("disk-") + disk.format + ".img");
        std::vector<std::string> args = {"--disk", image, "--format", disk.format};
        args.insert(args.end(), pictures.begin(), pictures.end());
        const RunResult made = run_program(PICPREP_PATH, args);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<std::string> on_disk = {std::string("FIRST.") + disk.extension,
                                                  std::string("X_Y_Z_.") + disk.extension,
                                                  std::string("LAST.") + disk.extension};
        std::string show = "ECHO OFF\r\n";
        for (const std::string& name : on_disk) {
            show += std::string(disk.program) + " " + name + "\r\n";
        }
        ASSERT_EQ(text_of(file_on(image, "SHOW.BAT", dir)), show);

        const std::string input = path(std::string("input-") + disk.format);
        const std::string output = path(std::string("output-") + disk.format);
        ASSERT_EQ(system(("mkdir -p '" + input + "' '" + output + "'").c_str()), 0);
        write_file(input + "/DISK.IMG", read_file(image));
        write_file(input + "/RUN.COM", read_file(std::string(PICSHOW_DOS_DIR) + "/RUN.COM"));
        write_file(input + "/KEYWAITS.COM", read_file(KEYWAITS_PATH));
        // SHOW.BAT ends the batch file it is started from, so a second command
        // processor runs it; RUN notes the video mode before and after.
        const std::string job = "{\"input\": \"" + input + "\", \"output\": \"" + output +
                                "\", \"parallel\": 1, \"groups\": [["
                                "\"imgmount a DISK.IMG -t floppy\", "
                                "\"RUN BEFORE Z:\\\\COMMAND.COM /C REM\", \"KEYWAITS\", \"A:\", "
                                "\"Z:\\\\COMMAND.COM /C SHOW\", \"C:\", "
                                "\"RUN AFTER Z:\\\\COMMAND.COM /C REM\"]]}";
        write_file(path("job.json"), Bytes(job.begin(), job.end()));
        const std::string command = std::string("\"") + PICSHOW_NODE + "\" \"" + PICSHOW_HARNESS +
                                    "\" \"" + path("job.json") + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << "the DOSBox-X harness failed";

        for (size_t i = 0; i < on_disk.size(); ++i) {
            SCOPED_TRACE(on_disk[i]);
            const Bytes file = file_on(image, on_disk[i], dir);
            const Bytes want = disk.program == std::string("SCRSHOW") ? colours_from_planes(file)
                                                                      : screen_of_bitmap(file, dir);
            const std::string shot = output + "/SHOW0" + std::to_string(i + 1) + ".SCR";
            ASSERT_TRUE(file_exists(shot));
            EXPECT_TRUE(read_file(shot) == want) << "the screen differs from the picture's own";
        }
        EXPECT_FALSE(file_exists(output + "/SHOW04.SCR")) << "a key wait too many";
        ASSERT_TRUE(file_exists(output + "/BEFORE.RES") && file_exists(output + "/AFTER.RES"));
        const int before = mode_at(text_of(read_file(output + "/BEFORE.RES")));
        EXPECT_TRUE(before == 2 || before == 3) << before;
        EXPECT_EQ(mode_at(text_of(read_file(output + "/AFTER.RES"))), before);
    }
}

}  // namespace
