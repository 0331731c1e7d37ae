// Names and settings in the programs' messages. A file name or a setting may hold
// any byte: control sequences that would retitle or recolour the terminal, newlines
// that would split the one-line message, bytes that are no character. Such a name
// reaches the terminal quoted as the shell reads it back, on one line; a name whose
// characters all print is shown exactly as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

const char* const no_such_file = ": No such file or directory\n";

class Names : public TempDirTest {};

// Which bytes print depends on the locale: in the C locale only printable ASCII, in a
// UTF-8 locale also every printable character of several bytes, never an invalid or
// cut-off sequence or a control character of several bytes (U+0085).
TEST_F(Names, ANameIsQuotedUnlessEveryCharacterPrints) {
    struct Case {
        const char* locale;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"C", "nofile\x1b]0;PWNED\a\x1b[31mred", "'nofile'$'\\033'']0;PWNED'$'\\a\\033''[31mred'"},
        {"C", "two\nlines", "'two'$'\\n''lines'"},
        {"C", "\n", "''$'\\n'"},
        {"C", "it's\t\r\b\f\v", "'it'\\''s'$'\\t\\r\\b\\f\\v'"},
        {"C", "x\x7f", "'x'$'\\177'"},
        {"C", "caf\xc3\xa9", "'caf'$'\\303\\251'"},
        {"C", "a name's $(printable) \\ \"text\"", "a name's $(printable) \\ \"text\""},
        {"C.UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C.UTF-8", "caf\xc3\xa9\n", "'caf\xc3\xa9'$'\\n'"},
        {"C.UTF-8", "bad\xff\xfe", "'bad'$'\\377\\376'"},
        {"C.UTF-8", "cut\xe2\x82", "'cut'$'\\342\\202'"},
        {"C.UTF-8", "\xc2\x85next line", "''$'\\302\\205''next line'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
        const RunResult r =
            run_program(picshow_path(), {c.name}, {{"LC_ALL", c.locale}, {"LANG", ""}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.shown + no_such_file);
    }
}

// Every message built from a name or a setting, from both programs, shows it so.
TEST_F(Names, EveryMessageQuotesItsNameOrSetting) {
    const std::string odd = path("odd\n\x1b[2J");
    const std::string shown = "'" + dir + "/odd'$'\\n\\033''[2J'";
    write_file(odd + ".bmp", Bytes(60, 'x'));
    BmpFile compressed;
    compressed.width = 8;
    compressed.height = 1;
    compressed.compression = 3;
    compressed.pixels = Bytes(8, 1);
    write_file(odd + ".rle", make_bmp(compressed));
    write_file(path("in.bmp"),
               make_packed_bmp(8, 8, 1, {0, 0xFFFFFF}, [](int32_t x, int32_t) { return x & 1; }));
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::vector<Env> env;
        std::string err;
    };
    const std::string unknown = "'tv'$'\\n'";
    const Case cases[] = {
        {"missing bitmap", picshow_path(), {odd}, {}, shown + no_such_file},
        {"missing plane image file", scrshow_path(), {odd}, {}, shown + no_such_file},
        {"not a BMP file",
         picshow_path(),
         {odd + ".bmp"},
         {},
         "'" + dir + "/odd'$'\\n\\033''[2J.bmp': not a BMP file\n"},
        {"unsupported compression",
         picshow_path(),
         {odd + ".rle"},
         {},
         "'" + dir + "/odd'$'\\n\\033''[2J.rle': unsupported BMP compression\n"},
        {"export over the bitmap",
         picshow_path(),
         {odd + ".bmp", odd + ".bmp"},
         {},
         "'" + dir + "/odd'$'\\n\\033''[2J.bmp': would overwrite the bitmap\n"},
        {"export that cannot be made",
         picshow_path(),
         {path("in.bmp"), odd + "/x.4pl"},
         {},
         "'" + dir + "/odd'$'\\n\\033''[2J/x.4pl'" + no_such_file},
        {"screenshot that cannot be made",
         scrshow_path(),
         {path("planes.4pl")},
         {{"PC1512_SCREENSHOT", odd + "/x.png"}},
         "'" + dir + "/odd'$'\\n\\033''[2J/x.png'" + no_such_file},
        {"PC1512_MACHINE",
         picshow_path(),
         {path("in.bmp")},
         {{"PC1512_MACHINE", "tv\n"}},
         "PC1512_MACHINE: unknown machine " + unknown + " (use pc1512, pc1512-no-adaptor or pc)\n"},
        {"PC1512_DISPLAY",
         scrshow_path(),
         {path("planes.4pl")},
         {{"PC1512_DISPLAY", "tv\n"}},
         "PC1512_DISPLAY: unknown display " + unknown + " (use window, terminal or none)\n"},
        {"PC1512_TERMINAL",
         picshow_path(),
         {path("in.bmp")},
         {{"PC1512_DISPLAY", "terminal"}, {"PC1512_TERMINAL", "tv\n"}},
         "PC1512_TERMINAL: unknown terminal graphics " + unknown +
             " (use sixel, kitty, iterm or symbols)\n"},
        {"PC1512_TERMINAL, with no display",
         scrshow_path(),
         {path("planes.4pl")},
         {{"PC1512_DISPLAY", "none"}, {"PC1512_TERMINAL", "tv\n"}},
         "PC1512_TERMINAL: unknown terminal graphics " + unknown +
             " (use sixel, kitty, iterm or symbols)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Env> env = c.env;
        env.push_back({"LC_ALL", "C"});
        const RunResult r = run_program(c.program, c.args, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
