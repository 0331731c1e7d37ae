// Both programs run in-process to the end on a fresh emulated PC1512: the screen is
// in the 16-colour mode with interrupts on at the key wait, and the mode in effect
// before is restored after it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loader/scrshow.h"
#include "machine/emulated/pc1512.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "viewer/picshow.h"

namespace {

struct ProgramOutcome {
    int status;
    std::vector<MachineEvent> after_key;  // what the machine saw after the key wait
    bool key_wait_interrupts;
};

ProgramOutcome run_to_the_end(ProgramMain program, std::vector<std::string> args) {
    ProgramOutcome run{};
    run.status = run_in_process(program, std::move(args));
    for (size_t i = 0; i < machine.record.size(); ++i) {
        if (machine.record[i].kind == EventKind::key_wait) {
            run.key_wait_interrupts = machine.record[i].interrupts_enabled;
            run.after_key.assign(machine.record.begin() + long(i) + 1, machine.record.end());
        }
    }
    return run;
}

class ProgramRun : public TempDirTest {};

TEST_F(ProgramRun, EachProgramWaitsWithInterruptsOnThenRestoresTextMode) {
    const std::string bitmap = dir + "/white.bmp";
    const std::string planes = dir + "/white.4pl";
    BmpFile bmp;
    bmp.width = 640;
    bmp.height = 200;
    bmp.depth = 1;
    bmp.pixels = pack_rows(1, 640, 200, [](int32_t, int32_t) { return 1; });
    write_file(bitmap, make_bmp(bmp));

    struct Case {
        const char* name;
        ProgramMain program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"picshow", picshow_main, {"picshow", bitmap, planes}},
        {"scrshow", scrshow_main, {"scrshow", planes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutcome run = run_to_the_end(c.program, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.key_wait_interrupts);
        // The plane registers back to all planes written and plane 0 read, then
        // the text mode.
        ASSERT_EQ(run.after_key.size(), 3u);
        EXPECT_EQ(run.after_key[0].kind, EventKind::port_write);
        EXPECT_EQ(run.after_key[0].number, 0x3DD);
        EXPECT_EQ(run.after_key[0].value, 0x0F);
        EXPECT_EQ(run.after_key[1].number, 0x3DE);
        EXPECT_EQ(run.after_key[1].value, 0x00);
        EXPECT_EQ(run.after_key[2].kind, EventKind::bios_call);
        EXPECT_EQ(run.after_key[2].number, 0x10);
        EXPECT_EQ(run.after_key[2].value, 0x0003);
        EXPECT_EQ(machine.video_mode, 3);
        // All but the last byte of line 199 is white; that byte is never in a plane image.
        std::vector<uint8_t> expected(640 * 200, 15);
        for (int x = 632; x < 640; ++x) {
            expected[199 * 640 + x] = std::string(c.name) == "picshow" ? 15 : 0;
        }
        EXPECT_EQ(machine.key_wait_screen, expected);
    }
}

}  // namespace
