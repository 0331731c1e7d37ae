// Every way a run can fail, seen on the emulated machine's own record: a failure
// after the switch into the 16-colour mode sets the text mode again as its last mode
// set, with no plane access after it; one before the switch sets no mode at all.
// What each failure prints and leaves on disk is checked where the built programs
// run (tests/e2e).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "display/adaptor.h"
#include "loader/scrshow.h"
#include "machine/emulated/pc1512.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/in_process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "viewer/bitmap_header.h"
#include "viewer/picshow.h"

namespace {

constexpr uint16_t video_interrupt = 0x10;
constexpr uint16_t port_write_mask = 0x3DD;
constexpr uint16_t port_read_select = 0x3DE;
constexpr uint8_t text_mode = 3;
constexpr uint8_t graphics_mode = 6;

struct Failure {
    std::vector<uint8_t> modes_set;  // every INT 10h mode set, in order
    bool plane_access_after_last_set;
};

Failure run_failing(ProgramMain program, std::vector<std::string> args) {
    Failure f{};
    testing::internal::CaptureStderr();  // keeps the message out of the test's log
    run_in_process(program, std::move(args));
    testing::internal::GetCapturedStderr();
    for (const MachineEvent& e : machine.record) {
        if (e.kind == EventKind::bios_call && e.number == video_interrupt && (e.value >> 8) == 0) {
            f.modes_set.push_back(uint8_t(e.value));
            f.plane_access_after_last_set = false;
        } else if (e.kind == EventKind::port_write &&
                   (e.number == port_write_mask || e.number == port_read_select)) {
            f.plane_access_after_last_set = true;
        }
    }
    EXPECT_EQ(machine.key_waits, 0) << "a failed run waits for no key";
    EXPECT_EQ(machine.video_mode, text_mode);
    return f;
}

Bytes small_bitmap() {
    return make_packed_bmp(4, 16, 2, {0x000000, 0xFF0000},
                           [](int32_t x, int32_t) { return x % 2; });
}

class FailureModes : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_file(path("in.bmp"), small_bitmap());
        mkdir(path("folder").c_str(), 0755);
    }
};

// After the switch: the load or the export fails, and the mode read before the
// switch (text mode 3) is set again before anything else can happen.
TEST_F(FailureModes, AfterTheSwitchTheTextModeIsSetLast) {
    struct Case {
        const char* name;
        ProgramMain program;
        std::vector<std::string> args;
    };
    const std::string missing = path("none/out.4pl");
    const Case cases[] = {
        {"scrshow reads a directory", scrshow_main, {"scrshow", path("folder")}},
        {"export into a missing directory", picshow_main, {"picshow", path("in.bmp"), missing}},
        {"export onto a directory", picshow_main, {"picshow", path("in.bmp"), path("folder")}},
        {"export to a full device", picshow_main, {"picshow", path("in.bmp"), "/dev/full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure f = run_failing(c.program, c.args);
        EXPECT_EQ(f.modes_set, (std::vector<uint8_t>{graphics_mode, text_mode}));
        EXPECT_FALSE(f.plane_access_after_last_set);
    }
}

// A file-size limit stops the export's write part way; SIGXFSZ is ignored so that
// the write fails with EFBIG rather than ending the process.
TEST_F(FailureModes, AnExportPastTheFileSizeLimitRestoresTheMode) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 20000;
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const Failure f = run_failing(picshow_main, {"picshow", path("in.bmp"), path("out.4pl")});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(f.modes_set, (std::vector<uint8_t>{graphics_mode, text_mode}));
    EXPECT_FALSE(f.plane_access_after_last_set);
}

// Before the switch: a bitmap that cannot be read (a directory) is refused while
// the machine is still in text mode, so no mode is ever set.
TEST_F(FailureModes, BeforeTheSwitchNoModeIsSet) {
    const Failure f = run_failing(picshow_main, {"picshow", path("folder"), path("out.4pl")});
    EXPECT_EQ(f.modes_set, std::vector<uint8_t>{});
}

}  // namespace
