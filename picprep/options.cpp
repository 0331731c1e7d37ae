// Reading picprep's command line: long options with their value as the next
// argument or after "=", "--" ending the options, then the pictures and the output.
#include "picprep/options.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "machine/emulated/pc1512.h"
#include "picprep/disk_image.h"
#include "picprep/names.h"

// Turns the argument list into a filled Options and a Command telling the caller what to do next.
// parse_options walks the arguments once, sets pictures and output names aside as operands and
// hands each option that carries a value to take_option, which checks it against the small tables
// and parsers here. Rules that involve several options are checked after the walk, so the order of
// options on the command line does not matter to them. The first mistake ends the parse with one
// message in `error`, and Options may by then be partly filled.
const char* const picprep_usage =
    "Usage: picprep [OPTION]... PICTURE OUT.bmp|OUT.4pl\n"
    "       picprep [OPTION]... --out-dir DIR PICTURE...\n"
    "       picprep [OPTION]... --disk OUT.img PICTURE...\n"
    "Prepares any picture for the Amstrad PC1512's 640 x 200, 16-colour screen:\n"
    "fitted to the monitor's 4:3 picture and reduced to the colours it shows.\n"
    "OUT.bmp is a 4-bit bitmap for picshow (15 colours), OUT.4pl a plane image file\n"
    "for scrshow (16 colours).\n"
    "\n"
    "  --fit contain|cover|stretch  the whole picture between bars (default), the\n"
    "                          screen filled and cropped around the centre, or the\n"
    "                          screen filled ignoring the picture's shape\n"
    "  --dither METHOD         sierra-lite (default), floyd-steinberg, sierra, or\n"
    "                          none (the nearest colour)\n"
    "  --passes N              at most N passes of the search after the diffusion,\n"
    "                          changing a pixel or swapping two neighbours where the\n"
    "                          eye sees the picture better (default 16; 0: the\n"
    "                          diffusion alone)\n"
    "  --background COLOUR     under transparent parts and in the bars: #RRGGBB or a\n"
    "                          colour name such as black (default) or white\n"
    "  --preview FILE.png      also writes what the output shows, at the monitor's\n"
    "                          4:3 shape\n"
    "  --preview-size WxH      the preview's size, 4:3 up to 3840x2880 (default\n"
    "                          960x720)\n"
    "  --out-dir DIR           writes each PICTURE as DIR/NAME.bmp or DIR/NAME.4pl\n"
    "  --format bmp|4pl        the kind of file --out-dir writes (default bmp; 4pl\n"
    "                          with --disk)\n"
    "  --previews              with --out-dir, also DIR/NAME.png for each\n"
    "  --disk OUT.img          writes a floppy image for the PC1512 holding PICSHOW,\n"
    "                          SCRSHOW, the PICTUREs, a slide show SHOW.BAT and a\n"
    "                          READ.ME; more as OUT-1.img, OUT-2.img, ... when they\n"
    "                          need more than one disk (needs mtools)\n"
    "  --disk-size KB          360 (default), 720, 1200 or 1440\n"
    "  --help                  shows this help and exits\n"
    "  --version               shows the version and exits\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 when any failed or the command\n"
    "line is wrong.\n";

namespace {

// One word of a table and what it stands for. The value is a plain int so that the same look_up
// serves enums and colours alike; take_option casts it back to the enum it came from.
struct Named {
    const char* name;
    int value;
};

constexpr Named fits[] = {
    {"contain", int(Fit::contain)}, {"cover", int(Fit::cover)}, {"stretch", int(Fit::stretch)}};
constexpr Named dithers[] = {{"none", int(Dither::none)},
                             {"sierra-lite", int(Dither::sierra_lite)},
                             {"floyd-steinberg", int(Dither::floyd_steinberg)},
                             {"sierra", int(Dither::sierra)}};
constexpr Named formats[] = {{"bmp", int(OutputKind::bitmap)},
                             {"4pl", int(OutputKind::plane_image)}};

// The sixteen screen colours by name, as the monitor shows them.
constexpr Named colour_names[] = {
    {"black", 0x000000},      {"blue", 0x0000AA},          {"green", 0x00AA00},
    {"cyan", 0x00AAAA},       {"red", 0xAA0000},           {"magenta", 0xAA00AA},
    {"brown", 0xAA5500},      {"light-grey", 0xAAAAAA},    {"dark-grey", 0x555555},
    {"light-blue", 0x5555FF}, {"light-green", 0x55FF55},   {"light-cyan", 0x55FFFF},
    {"light-red", 0xFF5555},  {"light-magenta", 0xFF55FF}, {"yellow", 0xFFFF55},
    {"white", 0xFFFFFF}};

// The table's length is deduced from the array, so an entry added to a table is found without any
// count to update. The match is exact, capitals included, and `value` is left untouched when
// nothing matches.
template <size_t n>
bool look_up(const Named (&table)[n], std::string_view word, int* value) {
    for (const Named& entry : table) {
        if (word == entry.name) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// Tries the colour names first, then hexadecimal digits in either case, with the '#' optional.
// `rgb` is written only on success, as 0xRRGGBB.
bool parse_colour(std::string_view text, uint32_t* rgb) {
    int named = 0;
    if (look_up(colour_names, text, &named)) {
        *rgb = uint32_t(named);
        return true;
    }
    if (!text.empty() && text[0] == '#') {
        text.remove_prefix(1);
    }
    // Measured after the '#' is gone: six digits are two a component, three are one a component.
    if (text.size() != 6 && text.size() != 3) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        const char* digits = "0123456789abcdef";
        const char* at = std::strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (c == '\0' || at == nullptr) {  // strchr also finds the terminating NUL
            return false;
        }
        const uint32_t digit = uint32_t(at - digits);
        // A short form's digit is doubled to fill its byte, since 0x11 times a digit repeats it:
        // "f80" goes 0xFF, 0xFF88, 0xFF8800, the same as "ff8800".
        value = text.size() == 6 ? value << 4 | digit : value << 8 | digit * 0x11;
    }
    *rgb = value;
    return true;
}

// Splits at the first 'x' and reads both sides as decimal numbers; a sign, a space or a second 'x'
// is refused as a character that is not a digit. Zero passes here, so the caller has to check the
// range.
bool parse_size(std::string_view text, int* width, int* height) {
    const size_t x = text.find('x');
    // Each side needs one to five digits. The upper bound keeps the sums below within 99999, so
    // neither they nor the caller's products by 3 and 4 can overflow an int. For "960x720", x is 3
    // and 7 - 3 - 1 leaves 3 digits for the height.
    if (x == std::string_view::npos || x == 0 || x + 1 == text.size() || x > 5 ||
        text.size() - x - 1 > 5) {
        return false;
    }
    int values[2] = {0, 0};
    const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        for (char c : parts[i]) {
            if (c < '0' || c > '9') {
                return false;
            }
            values[i] = values[i] * 10 + (c - '0');
        }
    }
    *width = values[0];
    *height = values[1];
    return true;
}

// Compares without regard to ASCII capitals, so "OUT.BMP" ends with ".bmp". Just `text` is
// lowered: `end` must be given in small letters.
bool ends_with(std::string_view text, std::string_view end) {
    if (text.size() < end.size()) {
        return false;
    }
    for (size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (c != end[i]) {
            return false;
        }
    }
    return true;
}

// Returns the syntax error so that a Command function can report and leave in one statement;
// take_option, which returns bool, drops that result with a comma and gives false instead.
Command fail(std::string* error, const std::string& text) {
    *error = "picprep: " + text + " (see picprep --help)";
    return Command::syntax_error;
}

// One option with its value; returns false with `error` set when it is wrong.
bool take_option(std::string_view name, const std::string& value, Options* o, std::string* error) {
    int chosen = 0;
    // Values come from the user and may hold control characters, so messages show this quoted
    // form, while the options keep the value as given.
    const std::string quoted = printable_name(value);
    if (name == "--fit") {
        if (!look_up(fits, value, &chosen)) {
            return fail(error, "unknown fit " + quoted), false;
        }
        o->fit = Fit(chosen);
    } else if (name == "--dither") {
        if (!look_up(dithers, value, &chosen)) {
            return fail(error, "unknown dither method " + quoted), false;
        }
        o->dither = Dither(chosen);
    } else if (name == "--format") {
        if (!look_up(formats, value, &chosen)) {
            return fail(error, "unknown format " + quoted + " (bmp or 4pl)"), false;
        }
        o->format = OutputKind(chosen);
    } else if (name == "--background") {
        if (!parse_colour(value, &o->background)) {
            return fail(error, "not a colour: " + quoted), false;
        }
    } else if (name == "--preview-size") {
        int w = 0, h = 0;
        // The smallest 4:3 size is 4x3; without the lower bounds 0x0 would pass, because 0 * 3
        // equals 0 * 4. The ratio is tested in whole numbers, so it must be exact: 960x720 gives
        // 2880 on both sides, while 961x720 is refused.
        if (!parse_size(value, &w, &h) || w < 4 || h < 3 || w * 3 != h * 4) {
            return fail(error, "not a 4:3 size: " + quoted), false;
        }
        // The largest screenshot the programs write, and a PNG libpng writes whole.
        if (w > screenshot_max_width) {
            // Checking the width is enough, as the height is already known to be three quarters of
            // it.
            const std::string largest = std::to_string(screenshot_max_width) + "x" +
                                        std::to_string(screenshot_max_width * 3 / 4);
            return fail(error, "a preview larger than " + largest + ": " + quoted), false;
        }
        o->preview_width = w;
        o->preview_height = h;
    } else if (name == "--passes") {
        // At most two characters, all of them digits, which gives the range 0 to 99 and leaves
        // atoi nothing it could misread.
        if (value.empty() || value.size() > 2 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            return fail(error, "not a number of passes (0 to 99): " + quoted), false;
        }
        o->passes = std::atoi(value.c_str());
    } else if (name == "--preview") {
        // An empty name is refused here because parse_options later takes an empty string to mean
        // that the option was not given; the same holds for --disk and --out-dir.
        if (value.empty()) {
            return fail(error, "--preview needs a file name"), false;
        }
        o->preview = value;
    } else if (name == "--disk") {
        if (value.empty()) {
            return fail(error, "--disk needs a file name"), false;
        }
        o->disk = value;
    } else if (name == "--disk-size") {
        // Four digits at most keep atoi in range; longer text, or text with other characters, goes
        // to known_disk_size as 0.
        const int size =
            value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos
                ? std::atoi(value.c_str())
                : 0;
        if (!known_disk_size(size)) {
            return fail(error, "not a disk size (360, 720, 1200 or 1440): " + quoted), false;
        }
        o->disk_size = size;
    } else {
        // Reached by elimination: --out-dir is the one name of takes_value without a test of its
        // own above. An option added to that list needs its branch here too, or its value would be
        // stored as the output directory.
        if (value.empty()) {
            return fail(error, "--out-dir needs a directory"), false;
        }
        o->out_dir = value;
    }
    return true;
}

// --disk: the pictures all go onto the disks, as plane image files unless --format
// says otherwise.
Command disk_options(const std::vector<std::string>& operands, bool format_given, Options* o,
                     std::string* error) {
    if (!o->out_dir.empty() || !o->preview.empty() || o->previews) {
        return fail(error, std::string(!o->out_dir.empty() ? "--out-dir"
                                       : o->previews       ? "--previews"
                                                           : "--preview") +
                               " and --disk go apart");
    }
    if (operands.empty()) {
        return fail(error, "no picture given");
    }
    // Whether --format was given has to be passed in, since the format's value alone does not tell
    // a default from the same choice made by the user.
    o->format = format_given ? o->format : OutputKind::plane_image;
    o->pictures = operands;
    return Command::run;
}

// The gate before take_option, which does not check for unknown names itself. It also decides
// whether the next argument is consumed as a value.
bool takes_value(std::string_view name) {
    for (const char* option :
         {"--fit", "--dither", "--passes", "--format", "--background", "--preview",
          "--preview-size", "--out-dir", "--disk", "--disk-size"}) {
        if (name == option) {
            return true;
        }
    }
    return false;
}

}  // namespace

Command parse_options(int argc, char** argv, Options* o, std::string* error) {
    std::vector<std::string> operands;
    bool options_end = false;
    bool format_given = false;
    bool disk_size_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as operands, as does everything after "--", which
        // is how a picture whose name begins with '-' can be given. Operands and options may be
        // mixed freely.
        if (options_end || arg.size() < 2 || arg[0] != '-') {
            operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        // The first '=' splits the argument, so a value may contain more of them:
        // "--preview=a=b.png" names the file "a=b.png". Without one, `equals` is npos and substr
        // takes the whole argument as the name.
        const size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (name == "--help" || name == "--version") {
            if (equals != std::string_view::npos) {
                return fail(error, std::string(name) + " takes no value");
            }
            // Answers at once: arguments after this one are not looked at, but a mistake before it
            // has already been reported.
            return name == "--help" ? Command::help : Command::version;
        }
        if (name == "--previews") {
            if (equals != std::string_view::npos) {
                return fail(error, "--previews takes no value");
            }
            o->previews = true;
            continue;
        }
        if (!takes_value(name)) {
            return fail(error, "unknown option " + printable_name(std::string(name)));
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, even "--" or another option's
            // name, and the increment keeps the loop from reading it again.
            value = argv[++i];
        } else {
            return fail(error, std::string(name) + " needs a value");
        }
        format_given = format_given || name == "--format";
        disk_size_given = disk_size_given || name == "--disk-size";
        if (!take_option(name, value, o, error)) {
            return Command::syntax_error;
        }
    }
    // The three ways of running are told apart from here on: disks first, then a directory, then a
    // single picture. Each branch returns, so the checks further down can rely on the earlier
    // modes being ruled out.
    if (!o->disk.empty()) {
        return disk_options(operands, format_given, o, error);
    }
    if (disk_size_given) {
        return fail(error, "--disk-size needs --disk");
    }
    if (!o->out_dir.empty()) {
        if (operands.empty()) {
            return fail(error, "no picture given");
        }
        if (!o->preview.empty()) {
            return fail(error, "--preview names one file: with --out-dir use --previews");
        }
        o->pictures = operands;
        return Command::run;
    }
    // A single output takes its kind from its file name, so a --format here would have nothing to
    // decide.
    if (format_given || o->previews) {
        return fail(error,
                    std::string(format_given ? "--format" : "--previews") + " needs --out-dir");
    }
    if (operands.size() != 2) {
        return fail(error, operands.size() < 2 ? "needs a picture and an output file"
                                               : "one picture and one output: for more, --out-dir");
    }
    // The last operand is the output, the first the picture. The kind goes into `output_kind`,
    // apart from the `format` that --out-dir and --disk use.
    o->pictures = {operands[0]};
    o->output = operands[1];
    if (ends_with(o->output, ".bmp")) {
        o->output_kind = OutputKind::bitmap;
    } else if (ends_with(o->output, ".4pl")) {
        o->output_kind = OutputKind::plane_image;
    } else {
        return fail(error, printable_name(o->output) + ": the output must end in .bmp or .4pl");
    }
    return Command::run;
}
