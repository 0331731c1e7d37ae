// The emulated monitor's display setting: a window only where one can be had,
// headless runs unchanged, and a clear failure when a window is insisted on.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

// A display that no X server answers: nothing listens on display 65000.
const char* const absent_display = ":65000";

std::string one_line_bitmap(const std::string& dir) {
    const std::string path = dir + "/line.bmp";
    write_file(path, make_packed_bmp(1, 8, 1, {0x000000, 0xFFFFFF},
                                     [](int32_t x, int32_t) { return x & 1; }));
    return path;
}

// Runs that load SDL2 keep its libraries' own allocations out of a sanitized run's
// leak report: SDL2 never frees its session-bus connection.
Env sdl_leaks_suppressed(const std::string& dir) {
    const std::string path = dir + "/sdl-leaks.supp";
    const std::string text = "leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2-2.0.so\n";
    write_file(path, Bytes(text.begin(), text.end()));
    return {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + path};
}

}  // namespace

TEST(Display, RunsHeadlessUnlessAWindowIsInsistedOn) {
    struct Case {
        const char* setting;  // PC1512_DISPLAY; empty: unset
        const char* x_display;
        const char* wayland_display;
    };
    const Case cases[] = {
        {"", "", ""},
        {"", absent_display, ""},
        {"", "", "wayland-65000"},
        {"none", absent_display, ""},
    };
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("PC1512_DISPLAY=") + c.setting + " DISPLAY=" + c.x_display +
                     " WAYLAND_DISPLAY=" + c.wayland_display);
        const RunResult r = run_program(picshow_path(), {bitmap},
                                        {{"PC1512_DISPLAY", c.setting},
                                         {"DISPLAY", c.x_display},
                                         {"WAYLAND_DISPLAY", c.wayland_display},
                                         {"XDG_RUNTIME_DIR", dir},
                                         sdl_leaks_suppressed(dir)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
    }
    remove_tree(dir);
}

TEST(Display, AWindowInsistedOnWithoutADesktopFailsInOneLine) {
    const std::string dir = make_temp_dir();
    const std::string bitmap = one_line_bitmap(dir);
    const std::string prefix = "PC1512_DISPLAY: no window can be opened: ";
    for (const char* x_display : {"", absent_display}) {
        for (const std::string& program : {picshow_path(), scrshow_path()}) {
            SCOPED_TRACE(program + " DISPLAY=" + x_display);
            const RunResult r = run_program(program, {bitmap},
                                            {{"PC1512_DISPLAY", "window"},
                                             {"DISPLAY", x_display},
                                             {"WAYLAND_DISPLAY", ""},
                                             sdl_leaks_suppressed(dir)});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
            EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        }
    }
    remove_tree(dir);
}

TEST(Display, AnUnknownDisplayIsRefused) {
    const RunResult r = run_program(picshow_path(), {"any.bmp"}, {{"PC1512_DISPLAY", "tv"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "PC1512_DISPLAY: unknown display \"tv\" (use window, terminal or none)\n");
}
