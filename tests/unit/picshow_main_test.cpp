// picshow's run on the emulated machine's record: which failures switch the mode at
// all, that every failure after the switch restores the previous mode before the
// program ends, and that the key wait happens in graphics mode with interrupts on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/adaptor.h"
#include "machine/pc1512.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "viewer/bitmap_header.h"
#include "viewer/picshow.h"

namespace {

// The full value of a BIOS video call: function 0, set mode, in the high byte and the mode in the
// low byte, so one comparison checks both.
constexpr uint16_t set_mode_3 = 0x0003;
constexpr uint16_t set_mode_6 = 0x0006;

struct Outcome {
    int status;
    std::string err;
};

// Runs picshow_main with standard error caught in a file.
Outcome run_picshow(std::vector<std::string> args) {
    // Machine, adaptor and bitmap state are global, and one test runs the program twice, so each
    // run starts from a reset; milestones() then reads the record of this run alone.
    machine_reset(MachineKind::pc1512);
    adaptor_reset();
    reset_bitmap_state();
    args.insert(args.begin(), "picshow");
    // The pointers lead into the strings of args, which must not change or grow from here on.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(stderr);
    std::FILE* caught = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(caught), STDERR_FILENO);
    const int status = picshow_main(int(args.size()), argv.data());
    // Flushed while descriptor 2 still leads to the file, so that no buffered text goes to the
    // real standard error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string err;
    // The duplicated descriptor shares its file offset with the stream, so after the run it stands
    // at the end of the text.
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;) {
        err += char(c);
    }
    std::fclose(caught);
    return {status, err};
}

// Positions in the record of the mode sets to 6 and back to 3, and of the key wait.
struct Milestones {
    // Indexes into the record; -1 means that no such event was found.
    int graphics = -1, text = -1, key_wait = -1;
    bool interrupts_at_key_wait = false;
};

// If an event occurs more than once, the last one counts, since later indexes overwrite earlier
// ones.
Milestones milestones() {
    Milestones m;
    for (size_t i = 0; i < machine.record.size(); ++i) {
        const MachineEvent& e = machine.record[i];
        if (e.kind == EventKind::bios_call && e.number == 0x10 && e.value == set_mode_6) {
            m.graphics = int(i);
        } else if (e.kind == EventKind::bios_call && e.number == 0x10 && e.value == set_mode_3) {
            m.text = int(i);
        } else if (e.kind == EventKind::key_wait) {
            m.key_wait = int(i);
            m.interrupts_at_key_wait = e.interrupts_enabled;
        }
    }
    return m;
}

class PicshowRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        BmpSpec spec;
        spec.width = 8;
        spec.height = 1;
        spec.depth = 1;
        spec.pixels = {0xA5, 0, 0, 0};
        write_file(dir + "/in.bmp", make_bmp(spec));
        // in.bmp is already written here, so changing the depth of the shared spec affects
        // deep.bmp only.
        write_file(dir + "/deep.bmp", [&] {
            spec.depth = 24;
            return make_bmp(spec);
        }());
    }
    void TearDown() override { remove_tree(dir); }
    std::string dir;
};

TEST_F(PicshowRun, RestoresTheModeAfterAFailedExport) {
    // The directory none does not exist, so the export cannot create its file.
    const std::string target = dir + "/none/out.4pl";
    const Outcome o = run_picshow({dir + "/in.bmp", target});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, target + ": No such file or directory\n");
    const Milestones m = milestones();
    // Without a mode set to 6 the next check would prove nothing, as any index is above -1.
    ASSERT_GE(m.graphics, 0);
    EXPECT_GT(m.text, m.graphics);
    EXPECT_EQ(m.key_wait, -1);
    EXPECT_EQ(machine.video_mode, 3);
}

TEST_F(PicshowRun, FailuresBeforeTheSwitchLeaveTheModeAlone) {
    for (const char* name : {"/missing.bmp", "/deep.bmp"}) {
        SCOPED_TRACE(name);
        const Outcome o = run_picshow({dir + name});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err, "");
        const Milestones m = milestones();
        EXPECT_EQ(m.graphics, -1);
        EXPECT_EQ(m.text, -1);
    }
}

TEST_F(PicshowRun, WaitsForTheKeyInGraphicsModeWithInterruptsOn) {
    const Outcome o = run_picshow({dir + "/in.bmp", dir + "/out.4pl"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const Milestones m = milestones();
    EXPECT_LT(m.graphics, m.key_wait);
    EXPECT_LT(m.key_wait, m.text);
    EXPECT_TRUE(m.interrupts_at_key_wait);
    // 0xA5 is 10100101: set bits show as 15 and clear ones as 0, leftmost bit first.
    const std::vector<uint8_t> top_left(machine.key_wait_screen.begin(),
                                        machine.key_wait_screen.begin() + 8);
    EXPECT_EQ(top_left, (std::vector<uint8_t>{15, 0, 15, 0, 0, 15, 0, 15}));
}

}  // namespace
