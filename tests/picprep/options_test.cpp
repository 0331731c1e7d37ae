// picprep's command line read in-process: the values each option takes (colours in
// either case and in short form, the passes' bounds, the preview's sizes), the
// output's kind from its extension in either case, and operands that look like
// options but are not.
#include "picprep/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks parse_options by its results alone: each test walks a table of command lines, gets the
// returned Command and compares the fields of Options or the error text. Each case starts with a
// fresh Options and error string, so nothing carries over from the case before. The argv handed
// over points into strings that die when this function returns, so whatever a test reads from
// Options afterwards must not point into them.
Command parsed(std::vector<std::string> args, Options* o, std::string* error) {
    args.insert(args.begin(), "picprep");
    // The program name has to be in place before any pointer is taken, since inserting into the
    // vector moves its strings.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // Ends the list as main's argv does; the count passed on leaves this null out.
    argv.push_back(nullptr);
    return parse_options(int(args.size()), argv.data(), o, error);
}

TEST(PicprepOptions, Colours) {
    struct Case {
        const char* value;
        // Signed and wider than the 32-bit background, so the refusal mark cannot equal a colour.
        int64_t rgb;  // -1: refused
    };
    // A short form doubles each digit: #09C gives 00, 99, CC. The # may be left out, but a name in
    // another case is refused.
    const Case cases[] = {
        {"#AbCdEf", 0xABCDEF},
        {"#FFFFFF", 0xFFFFFF},
        {"#f0a", 0xFF00AA},
        {"#F0A", 0xFF00AA},
        {"#09C", 0x0099CC},
        {"123456", 0x123456},
        {"yellow", 0xFFFF55},
        {"light-blue", 0x5555FF},
        {"brown", 0xAA5500},
        {"#12345", -1},
        {"#GGGGGG", -1},
        {"#", -1},
        {"", -1},
        {"Yellow", -1},
        {"#12 456", -1},
        {"##123456", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Options o;
        std::string error;
        const Command command = parsed({"--background", c.value, "in.png", "out.bmp"}, &o, &error);
        if (c.rgb < 0) {
            EXPECT_EQ(command, Command::syntax_error);
            // The whole line is compared, so an empty value must still give the full message, with
            // nothing between its two spaces.
            EXPECT_EQ(error,
                      std::string("picprep: not a colour: ") + c.value + " (see picprep --help)");
        } else {
            EXPECT_EQ(command, Command::run) << error;
            EXPECT_EQ(o.background, uint32_t(c.rgb));
        }
    }
}

TEST(PicprepOptions, Passes) {
    struct Case {
        const char* value;
        int passes;  // -1: refused
    };
    // 007 and +5 are refused although 7 and 5 are within the bounds: the spelling counts, not just
    // the value.
    const Case cases[] = {{"0", 0},   {"1", 1}, {"16", 16}, {"99", 99}, {"100", -1},
                          {"-1", -1}, {"", -1}, {"1x", -1}, {"+5", -1}, {"007", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Options o;
        std::string error;
        // Joined with "=", an empty value or -1 stays part of the option's own argument.
        const Command command =
            parsed({std::string("--passes=") + c.value, "in.png", "out.4pl"}, &o, &error);
        EXPECT_EQ(command, c.passes < 0 ? Command::syntax_error : Command::run) << error;
        if (c.passes >= 0) {
            EXPECT_EQ(o.passes, c.passes);
        }
    }
}

// A preview of any 4:3 size up to the largest screenshot the programs write.
TEST(PicprepOptions, PreviewSizes) {
    struct Case {
        const char* value;
        int width;  // 0: refused
    };
    // 3844x2883 is exactly 4:3 (961 times 4 and 3), so only its size can refuse it, while 1000
    // would need 750 lines. 0x0 also satisfies the ratio and needs a refusal of its own.
    const Case cases[] = {{"3840x2880", 3840}, {"960x720", 960}, {"4x3", 4},
                          {"3844x2883", 0},    {"1000x720", 0},  {"0x0", 0},
                          {"960X720", 0},      {"960x720x1", 0}, {"x720", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Options o;
        std::string error;
        const Command command = parsed(
            {"--preview-size", c.value, "--preview", "p.png", "in.png", "out.4pl"}, &o, &error);
        EXPECT_EQ(command, c.width == 0 ? Command::syntax_error : Command::run) << error;
        if (c.width != 0) {
            EXPECT_EQ(o.preview_width, c.width);
            // Exact for the accepted widths, which are multiples of 4: 3840 gives 2880.
            EXPECT_EQ(o.preview_height, c.width * 3 / 4);
        }
    }
}

// "-" and a name after "--" are pictures; the output's extension in any case.
TEST(PicprepOptions, OperandsAndOutputs) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> pictures;
        std::string output;
        OutputKind kind;
    };
    // The last operand is the output, even one that starts with a dash after "--", as in -x.Bmp.
    const Case cases[] = {
        {{"-", "out.bmp"}, {"-"}, "out.bmp", OutputKind::bitmap},
        {{"--", "--fit", "OUT.4PL"}, {"--fit"}, "OUT.4PL", OutputKind::plane_image},
        {{"-", "--", "-x.Bmp"}, {"-"}, "-x.Bmp", OutputKind::bitmap},
        {{"--fit=cover", "a.png", "b.4pl"}, {"a.png"}, "b.4pl", OutputKind::plane_image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Options o;
        std::string error;
        ASSERT_EQ(parsed(c.args, &o, &error), Command::run) << error;
        EXPECT_EQ(o.pictures, c.pictures);
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.output_kind, c.kind);
    }
    Options o;
    std::string error;
    ASSERT_EQ(parsed({"--out-dir", "d", "-", "--", "-b"}, &o, &error), Command::run) << error;
    // With --out-dir no operand is taken as the output, so -b counts as a picture. The extra
    // parentheses keep the macro from splitting at the comma in the braces.
    EXPECT_EQ(o.pictures, (std::vector<std::string>{"-", "-b"}));
}

}  // namespace
