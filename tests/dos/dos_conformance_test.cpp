// The DOS programs, run in DOSBox-X's PC1512 (tests/dos/dosbox.js), against the host
// build on the same cases: the screen at the key wait (640 × 200 colour numbers from
// the emulator's frame), the exported file, the messages (with DOS's line ends and
// error texts) and the exit status; the text mode before a run is the one after it.
// Also a plain CGA machine, a full floppy and a read-only file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

// One run of either program: its DOS command line and the files it starts with.
struct DosCase {
    // Labels the case in failure output: expect_dos_agrees passes it to SCOPED_TRACE.
    std::string name;
    // The name has no extension. run_on_host compares it with "PICSHOW" to choose the host binary,
    // and expect_dos_agrees appends ".COM" for DOS.
    std::string program;            // "PICSHOW" or "SCRSHOW"
    std::vector<std::string> args;  // file names as DOS is given them
    // The keys are DOS file names. A DOS job holds the files of all its cases in one directory, so
    // two cases may share a name only if the contents are the same.
    std::map<std::string, Bytes> files;
    // What the host's "name: text" messages say in DOS's words, for this case.
    std::vector<std::pair<std::string, std::string>> error_texts;
};

// What a run left: status, messages, the screen at the key wait, the export.
struct Outcome {
    // Stays -1 when a DOS run left no result file.
    int status = -1;
    std::string out;
    std::string err;
    bool shown = false;
    Bytes screen;
    bool exported = false;
    Bytes export_bytes;
    // Only dos_outcome fills in the two modes. A host outcome keeps -1 in both, so they are
    // checked against each other and never against the host's.
    int mode_before = -1;
    int mode_after = -1;
};

// Puts a carriage return before each line feed, so "Done.\n" becomes "Done.\r\n". The input must
// have bare line feeds, since an existing "\r\n" would come out as "\r\r\n".
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` leaves the text unchanged; it would otherwise match at every
// position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string dos_dir() {
    return PICSHOW_DOS_DIR;
}

// The host program on the case, in a directory of its own holding the case's files.
Outcome run_on_host(const DosCase& c) {
    Outcome outcome;
    const std::string dir = make_temp_dir();
    for (const auto& [name, bytes] : c.files) {
        write_file(dir + "/" + name, bytes);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // DOS separators become host ones, so "NODIR\\IN.BMP" becomes NODIR/IN.BMP below the
        // temporary directory. NODIR is not created there, which makes the host meet the same
        // missing directory as DOS.
        args.push_back(dir + "/" + replace_all(arg, "\\", "/"));
    }
    const std::string shot = dir + "/shot.png";
    const RunResult r = run_program(c.program == "PICSHOW" ? picshow_path() : scrshow_path(), args,
                                    {{"PC1512_SCREENSHOT", shot}, {"PC1512_DISPLAY", "none"}});
    outcome.status = r.status;
    outcome.out = r.out;
    // The messages name the files as the DOS run was given them.
    outcome.err = r.err;
    for (size_t i = 0; i < args.size(); ++i) {
        // Matching the colon as well limits the change to the name that starts a message: the full
        // host path followed by ":" becomes, for example, "NONE.BMP:".
        outcome.err = replace_all(outcome.err, args[i] + ":", c.args[i] + ":");
    }
    // One host text can stand for two DOS errors: "No such file or directory" is "File not found"
    // in one case and "Path not found" in another. The mapping therefore belongs to the case.
    for (const auto& [host, dos] : c.error_texts) {
        outcome.err = replace_all(outcome.err, host, dos);
    }
    const Screenshot screenshot = read_screenshot(shot);
    // A readable screenshot stands for "the picture was shown", the counterpart of the key wait
    // flag and the .SCR file on the DOS side.
    outcome.shown = screenshot.ok;
    outcome.screen = screenshot.pixels;
    // Like the harness, a file counts as exported when it is new or changed.
    if (c.program == "PICSHOW" && c.args.size() > 1 && file_exists(args[1])) {
        const Bytes bytes = read_file(args[1]);
        // The case's files are keyed by DOS name, so the lookup uses c.args[1] while the file
        // itself is read through the host path in args[1]. An export that failed and left the
        // earlier bytes alone counts as not exported.
        const auto earlier = c.files.find(c.args[1]);
        outcome.exported = earlier == c.files.end() || earlier->second != bytes;
        outcome.export_bytes = bytes;
    }
    // Everything the outcome needs is in memory by now; the screenshot and the export have to be
    // read before this.
    remove_tree(dir);
    return outcome;
}

// Runs the node harness on a job; returns its exit status.
int run_harness(const std::string& job_path) {
    const std::string command =
        std::string("\"") + PICSHOW_NODE + "\" \"" + PICSHOW_HARNESS + "\" \"" + job_path + "\"";
    // std::system gives a wait status rather than the plain exit code, so the caller tests it only
    // against zero.
    return std::system(command.c_str());
}

// Escapes quotes and backslashes, which DOS paths need: SUB\IN.BMP is written as SUB\\IN.BMP.
// Control characters pass through unescaped, so the text must not contain them.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

struct DosJob {
    std::string machine = "amstrad";
    std::vector<std::string> setup;
    std::map<std::string, Bytes> files;
    std::vector<std::vector<std::string>> groups;
    // Commands at most in one emulator run: 1 gives every group a machine of its
    // own, as a group that leaves a resident program needs.
    int chunk = 4;
    std::string dos = "3.2";  // the DOS version DOSBox-X reports
};

// Runs the job in DOSBox-X; returns the directory of what it left (removed by the
// caller), or "" when the harness failed.
std::string run_in_dosbox(const DosJob& job) {
    const std::string work = make_temp_dir();
    const std::string input = work + "/input";
    const std::string output = work + "/output";
    EXPECT_EQ(system(("mkdir -p '" + input + "' '" + output + "'").c_str()), 0);
    for (const char* program : {"PICSHOW.COM", "SCRSHOW.COM", "RUN.COM", "RESIDENT.COM"}) {
        write_file(input + "/" + program, read_file(dos_dir() + "/" + program));
    }
    for (const auto& [name, bytes] : job.files) {
        write_file(input + "/" + name, bytes);
    }
    std::ostringstream json;
    json << "{\"input\": " << json_string(input) << ", \"output\": " << json_string(output)
         << ", \"machine\": " << json_string(job.machine) << ", \"dos\": " << json_string(job.dos)
         << ", \"chunk\": " << job.chunk << ", \"parallel\": 4"
         << ", \"setup\": [";
    for (size_t i = 0; i < job.setup.size(); ++i) {
        json << (i ? ", " : "") << json_string(job.setup[i]);
    }
    json << "], \"groups\": [";
    for (size_t g = 0; g < job.groups.size(); ++g) {
        json << (g ? ", [" : "[");
        for (size_t i = 0; i < job.groups[g].size(); ++i) {
            json << (i ? ", " : "") << json_string(job.groups[g][i]);
        }
        json << "]";
    }
    json << "]}";
    const std::string job_path = work + "/job.json";
    const std::string text = json.str();
    write_file(job_path, Bytes(text.begin(), text.end()));
    if (run_harness(job_path) != 0) {
        ADD_FAILURE() << "the DOSBox-X harness failed";
    }
    return work;
}

// RUN.COM's result line: status, mode before, mode after, key wait reached, times.
Outcome dos_outcome(const std::string& output, const std::string& tag,
                    const std::string& export_name) {
    Outcome outcome;
    const std::string base = output + "/" + tag;
    if (!file_exists(base + ".RES")) {
        // The default outcome has status -1 and modes of -1, so a run that never finished fails
        // expect_same on its mode check at least, and cannot pass as an empty success.
        return outcome;
    }
    std::istringstream result(text_of(read_file(base + ".RES")));
    unsigned status = 0, before = 0, after = 0, reached = 0;
    // The numbers are hexadecimal: "10" in the file would be status 16. Anything after the fourth
    // number is left unread.
    result >> std::hex >> status >> before >> after >> reached;
    outcome.status = int(status);
    outcome.mode_before = int(before);
    outcome.mode_after = int(after);
    outcome.out = text_of(read_file(base + ".OUT"));
    outcome.err = text_of(read_file(base + ".ERR"));
    // Both signs are required: the flag that the key wait was reached and the saved frame. The
    // screen stays empty otherwise.
    outcome.shown = reached == 1 && file_exists(base + ".SCR");
    if (outcome.shown) {
        outcome.screen = read_file(base + ".SCR");
    }
    // The name is the one the file has in the output directory, where SUB\IN.BMP appears as
    // SUB_IN.BMP. An empty name means the caller does not ask about an export.
    if (!export_name.empty() && file_exists(output + "/" + export_name)) {
        outcome.exported = true;
        outcome.export_bytes = read_file(output + "/" + export_name);
    }
    return outcome;
}

std::string tag_of(size_t index) {
    std::string digits = std::to_string(index);
    // Pads to three digits: 7 gives "T007" and 42 gives "T042". The size test keeps the unsigned
    // subtraction from wrapping for four digits or more, so 1000 gives "T1000".
    return "T" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// ---- the cases ----

// Colours either side of every threshold.
const std::vector<uint32_t> test_colours = {
    0x000000, 0x808080, 0x818181, 0xC0C0C0, 0xC1C1C1, 0x800000, 0x810000, 0x00C100,
    0x0000C8, 0x0A0AC8, 0x646464, 0xFFFFFF, 0xAA00AA, 0x00AAAA, 0xC18080, 0xAAAA00,
};

// A linear congruential generator, so the same seed gives the same palette on every run.
std::vector<uint32_t> palette_256(uint32_t seed) {
    std::vector<uint32_t> palette;
    uint32_t state = seed;
    for (int i = 0; i < 256; ++i) {
        state = state * 1103515245u + 12345u;
        // The levels include values just below, on and just above 0x80, and both 0xC0 and 0xC1, so
        // that an off-by-one in a threshold changes the picture.
        const uint32_t levels[] = {0x00, 0x7F, 0x80, 0x81, 0xC0, 0xC1, 0xFF, 0xAA};
        // Three separate groups of three bits, from the top of the state, choose the red, green
        // and blue levels. The top bits are used because the low bits of such a generator repeat
        // after short periods.
        palette.push_back(levels[state >> 29] << 16 | levels[(state >> 26) & 7] << 8 |
                          levels[(state >> 23) & 7]);
    }
    return palette;
}

int pattern(int32_t x, int32_t y, int modulus) {
    // For x = 10, y = 2 and modulus 16 this is 1 + 6 + 2 * 2 = 11. On rows where y % 5 is 0 the
    // last term vanishes and each block of eight pixels has one value, which gives RLE real runs;
    // other rows vary within the block. x and y must not be negative, or the result could be.
    return int((x / 8 + 3 * y + x % 8 * (y % 5)) % modulus);
}

Bytes bitmap(uint16_t depth, int32_t width, int32_t height, uint32_t compression = 0,
             uint32_t info_size = 40, int modulus = 16) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    bmp.info_size = info_size;
    bmp.compression = compression;
    const int entries = depth == 1 ? 2 : depth == 4 ? 16 : 256;
    std::vector<uint32_t> colours =
        depth == 8 ? palette_256(uint32_t(width * 7 + height)) : test_colours;
    // Fits the colours to the depth: a 1-bit bitmap keeps only the first two of test_colours,
    // 0x000000 and 0x808080.
    colours.resize(size_t(entries));
    // Palette entries after a 12-byte header are three bytes long; the later headers use four,
    // with one reserved.
    bmp.palette = make_palette(colours, info_size == 12 ? 3 : 4);
    // A negative height marks a top-down bitmap. The header keeps the sign, while the row encoders
    // need the count: -30 gives 30 rows.
    const int32_t rows = height < 0 ? -height : height;
    // Keeps each pixel value within the depth's range. `modulus` therefore has no effect on 1-bit
    // and 4-bit bitmaps.
    const int values = depth == 1 ? 2 : depth == 4 ? 16 : modulus;
    const auto pixel = [&](int32_t x, int32_t y) { return pattern(x, y, values); };
    // Any compression other than zero gets RLE data, including the unknown value 3, so that case
    // has a plausible body behind its bad header field.
    bmp.pixels = compression != 0 ? encode_rle(depth, width, rows, pixel)
                                  : pack_rows(depth, width, rows, pixel);
    return make_bmp(bmp);
}

// An RLE8 (depth 8) or RLE4 (depth 4) bitmap's headers and palette, its codes yet
// to come.
BmpFile rle_bitmap(uint16_t depth, int32_t width, int32_t rows, uint32_t seed) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = rows;
    bmp.depth = depth;
    bmp.compression = depth == 8 ? 1 : 2;
    std::vector<uint32_t> colours = depth == 8 ? palette_256(seed) : test_colours;
    colours.resize(size_t(1) << depth);
    bmp.palette = make_palette(colours, 4);
    return bmp;
}

// An RLE8 or RLE4 bitmap whose every pixel is a run of one, each row closed by an
// end of line: its codes outlast the bitmap's block, so runs of one meet the
// block's ends and the rows' ends. An RLE4 run's second colour, which a run of one
// never shows, differs from its first.
Bytes runs_of_one(uint16_t depth, int32_t width, int32_t rows) {
    BmpFile bmp = rle_bitmap(depth, width, rows, uint32_t(width));
    for (int32_t y = rows - 1; y >= 0; --y) {
        for (int32_t x = 0; x < width; ++x) {
            const int value = pattern(x, y, depth == 8 ? 256 : 16);
            bmp.pixels.push_back(1);
            bmp.pixels.push_back(uint8_t(depth == 8 ? value : value << 4 | (15 - value)));
        }
        bmp.pixels.push_back(0);
        bmp.pixels.push_back(0);
    }
    bmp.pixels.push_back(0);
    bmp.pixels.push_back(1);
    return make_bmp(bmp);
}

// RLE8 or RLE4 codes of every kind: runs of 1 to 12 pixels, absolute stretches of
// 3 to 12 and strings of 1 to 20 runs of one, in a random order, each row's codes
// running up to 20 pixels past its width, and every fourth row all runs of one;
// deltas along a row leave gaps, and past the width close one row in three. At
// 4 bits each of them starts at both parities of the column, at 8 bits the runs of
// one that start a row fill some of its groups or all of them; the codes outlast
// the bitmap's block, so that its ends fall among codes of every kind too.
Bytes rle_mixed(uint16_t depth, int32_t width, int32_t rows) {
    BmpFile bmp = rle_bitmap(depth, width, rows, uint32_t(width));
    std::mt19937 random{uint32_t(width)};
    const auto below = [&](uint32_t n) { return int(random() % n); };
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < width + 20;) {
            if (y % 4 != 0 && below(40) == 0) {
                const int dx = 1 + below(5);
                bmp.pixels.insert(bmp.pixels.end(), {0, 2, uint8_t(dx), 0});
                x += dx;
                continue;
            }
            const int kind = y % 4 == 0 ? 2 : below(3);
            const int length = kind == 0   ? 1 + below(12)
                               : kind == 1 ? 3 + below(10)
                                           : 1 + below(20);
            if (kind == 1) {
                bmp.pixels.push_back(0);
                bmp.pixels.push_back(uint8_t(length));
                const int bytes = depth == 8 ? length : (length + 1) / 2;
                for (int i = 0; i < bytes + bytes % 2; ++i) {
                    bmp.pixels.push_back(uint8_t(below(256)));
                }
                x += length;
                continue;
            }
            for (int i = 0; i < (kind == 0 ? 1 : length); ++i) {
                bmp.pixels.push_back(uint8_t(kind == 0 ? length : 1));
                bmp.pixels.push_back(uint8_t(below(256)));
            }
            x += length;
        }
        if (y % 3 == 0) {
            bmp.pixels.insert(bmp.pixels.end(), {0, 2, 3, 0, 4, 0x5A});
        }
        bmp.pixels.push_back(0);
        bmp.pixels.push_back(0);
    }
    bmp.pixels.push_back(0);
    bmp.pixels.push_back(1);
    return make_bmp(bmp);
}

// An RLE8 or RLE4 bitmap whose rows hold deltas between runs and absolute stretches:
// some within a row, every fifth one down a row mid-way, so that the next codes go on
// from there; absolute stretches of an odd count of RLE4 pixels among them.
Bytes with_deltas(uint16_t depth, int32_t width, int32_t rows) {
    BmpFile bmp = rle_bitmap(depth, width, rows, uint32_t(width + 1));
    const auto add = [&](std::initializer_list<int> codes) {
        for (int code : codes) {
            bmp.pixels.push_back(uint8_t(code));
        }
    };
    for (int32_t r = 0; r < rows; ++r) {
        if (depth == 8) {
            add({4, 10 + 7 * r, 0, 2, 6, 0, 0, 4, r, r + 1, r + 2, r + 3, 5, 200 - r});
        } else {
            add({4, (r % 16) << 4 | (15 - r % 16), 0, 2, 6, 0, 0, 5, 0x34, 0x56, 0x70, 0, 5, 0x9A});
        }
        if (r % 5 == 4) {
            add({0, 2, 3, 1});
        } else {
            add({0, 0});
        }
    }
    bmp.pixels.push_back(0);
    bmp.pixels.push_back(1);
    return make_bmp(bmp);
}

Bytes cut(Bytes bytes, size_t length) {
    // The minimum matters: resize alone would pad a shorter file with zeros, where this leaves it
    // whole.
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

// The cases of the end-to-end tests that a DOS machine can meet: every depth and
// header, sizes past the screen, truncated files, the messages, the export and
// scrshow's files.
std::vector<DosCase> conformance_cases() {
    std::vector<DosCase> cases;
    int n = 0;
    const auto show = [&](const std::string& name, const Bytes& bmp, bool export_it = true) {
        const std::string stem = "C" + std::to_string(n++);
        DosCase c{name, "PICSHOW", {stem + ".BMP"}, {{stem + ".BMP", bmp}}, {}};
        if (export_it) {
            c.args.push_back(stem + ".4PL");
        }
        cases.push_back(c);
    };
    for (uint16_t depth : {1, 4, 8}) {
        const std::string d = std::to_string(depth) + "-bit";
        show(d + " 640 x 200", bitmap(depth, columns, lines));
        show(d + " larger than the screen", bitmap(depth, 700, 260));
        show(d + " very wide", bitmap(depth, 3000, 20));
        show(d + " 12-byte header", bitmap(depth, 100, 30, 0, 12));
        show(d + " top-down", bitmap(depth, 100, -30));
        show(d + " top-down, 300 rows", bitmap(depth, 100, -300));
        show(d + " truncated", cut(bitmap(depth, 200, 100), 2000));
    }
    show("8-bit width 12", bitmap(8, 12, 10));
    show("8-bit width 13", bitmap(8, 13, 10));
    show("4-bit width 13", bitmap(4, 13, 10));
    show("1-bit width 3", bitmap(1, 3, 10));
    show("2-bit", bitmap(2, 16, 4));
    show("top-down 2-bit", bitmap(2, 16, -4));
    show("zero width", bitmap(8, 0, 4));
    show("108-byte header", bitmap(8, 60, 30, 0, 108));
    show("124-byte header", bitmap(8, 60, 30, 0, 124));
    show("RLE8", bitmap(8, 300, 120, 1));
    show("RLE4", bitmap(4, 301, 120, 2));
    show("108-byte header, RLE8", bitmap(8, 60, 30, 1, 108));
    show("124-byte header, RLE4", bitmap(4, 60, 30, 2, 124));
    show("RLE8, 300 rows", bitmap(8, 100, 300, 1));
    show("RLE4, 300 rows", bitmap(4, 100, 300, 2));
    show("RLE8 truncated", cut(bitmap(8, 200, 150, 1), 3000));
    show("top-down RLE8", bitmap(8, 40, -30, 1));
    show("RLE8 at 4 bits", bitmap(4, 40, 30, 1));
    show("RLE8, runs of one", runs_of_one(8, 701, 60));
    show("RLE4, runs of one", runs_of_one(4, 701, 60));
    for (uint16_t depth : {4, 8}) {
        for (int32_t width : {640, 301, 700}) {
            show("RLE" + std::to_string(depth) + ", codes of every kind, width " +
                     std::to_string(width),
                 rle_mixed(depth, width, 120));
        }
    }
    show("unknown compression", bitmap(8, 40, 30, 3));
    show("12-byte header, 26 bytes", cut(bitmap(8, 30, 30, 0, 12), 26));
    show("12-byte header, 25 bytes", cut(bitmap(8, 30, 30, 0, 12), 25));
    show("40-byte header, 54 bytes", cut(bitmap(8, 30, 30), 54));
    show("40-byte header, 53 bytes", cut(bitmap(8, 30, 30), 53));
    show("wrong signature", [] {
        Bytes b = bitmap(8, 8, 8);
        b[0] = 'X';
        return b;
    }());
    show("information header of 0x7FFFFFFF bytes", [] {
        Bytes b = bitmap(8, 64, 16);
        b[14] = b[15] = b[16] = 0xFF;
        b[17] = 0x7F;
        return b;
    }());
    show("empty file", {});
    show("only BM", {'B', 'M'});
    for (uint16_t depth : {16, 24, 32}) {
        BmpFile deep;
        deep.width = 8;
        deep.height = 8;
        deep.depth = depth;
        deep.pixels = Bytes(size_t(8 * 8 * depth / 8), 0x55);
        show(std::to_string(depth) + "-bit", make_bmp(deep));
    }
    {
        BmpFile huge;
        huge.width = 65536;
        huge.height = 65535;
        huge.depth = 8;
        huge.palette = make_palette(palette_256(3));
        huge.pixels = Bytes(64, 0xFF);
        show("65536 x 65535", make_bmp(huge));
    }
    {
        BmpFile offset;
        offset.width = 64;
        offset.height = 20;
        offset.depth = 8;
        offset.palette = make_palette(palette_256(4));
        offset.pixel_offset = 54 + 1024 + 300;
        Bytes file = make_bmp(offset);
        const Bytes rows = pack_rows(8, 64, 20, [](int32_t x, int32_t y) { return x + y; });
        file.resize(size_t(offset.pixel_offset));
        file.insert(file.end(), rows.begin(), rows.end());
        show("pixel data past a gap", file);
    }
    show("RLE8 with deltas", with_deltas(8, 40, 30));
    show("RLE4 with deltas", with_deltas(4, 41, 30));
    show("shown without export", bitmap(8, 640, 200), false);

    const Bytes good = bitmap(8, 64, 16);
    cases.push_back({"no argument", "PICSHOW", {}, {}, {}});
    cases.push_back({"missing bitmap",
                     "PICSHOW",
                     {"NONE.BMP"},
                     {},
                     {{"No such file or directory", "File not found"}}});
    cases.push_back({"missing directory of the bitmap",
                     "PICSHOW",
                     {"NODIR\\IN.BMP"},
                     {},
                     {{"No such file or directory", "Path not found"}}});
    cases.push_back({"export into a missing directory",
                     "PICSHOW",
                     {"E1.BMP", "NODIR\\OUT.4PL"},
                     {{"E1.BMP", good}},
                     {{"No such file or directory", "Path not found"}}});
    cases.push_back({"export replaces an earlier file",
                     "PICSHOW",
                     {"E2.BMP", "E2.4PL"},
                     {{"E2.BMP", good}, {"E2.4PL", Bytes(100, 0xAB)}},
                     {}});
    cases.push_back(
        {"a third file", "PICSHOW", {"E3.BMP", "E3.4PL", "MORE"}, {{"E3.BMP", good}}, {}});

    const Bytes planes = varied_planes(plane_file_size);
    const auto load = [&](const std::string& name, const Bytes& file) {
        const std::string stem = "S" + std::to_string(n++);
        cases.push_back({name, "SCRSHOW", {stem + ".4PL"}, {{stem + ".4PL", file}}, {}});
    };
    load("plane image file", planes);
    load("one plane", cut(planes, plane_size));
    load("a short file", cut(planes, 30000));
    load("an empty file", {});
    load("a longer file", [&] {
        Bytes longer = planes;
        longer.resize(plane_file_size + 5000, 0x77);
        return longer;
    }());
    cases.push_back({"scrshow, no argument", "SCRSHOW", {}, {}, {}});
    cases.push_back({"scrshow, missing file",
                     "SCRSHOW",
                     {"NONE.4PL"},
                     {},
                     {{"No such file or directory", "File not found"}}});
    cases.push_back(
        {"scrshow, a second file", "SCRSHOW", {"S2.4PL", "MORE"}, {{"S2.4PL", planes}}, {}});
    return cases;
}

// A few hundred bitmaps of every kind, from a fixed seed: depth, size, header,
// compression, palette and truncation all varied.
std::vector<DosCase> generated_cases() {
    std::vector<DosCase> cases;
    // The fixed start makes the cases the same on every run. Each draw depends on all those before
    // it, so adding, removing or reordering a call to `next` changes every later case.
    uint32_t state = 20261222;
    const auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        // Drops the eight weakest bits and gives 0 to range - 1; the range must not be zero.
        return (state >> 8) % range;
    };
    for (int i = 0; i < 240; ++i) {
        // Repeated entries are weights: 8-bit is drawn three times in six, 4-bit twice and 1-bit
        // once.
        const uint16_t depths[] = {1, 4, 8, 8, 4, 8};
        const uint16_t depth = depths[next(6)];
        int32_t width = int32_t(1 + next(720));
        int32_t height = int32_t(1 + next(240));
        uint32_t compression = 0;
        // RLE is kept to the depths that have it. The negative height sits in the other branch, so
        // a generated RLE bitmap is always bottom-up.
        if (depth != 1 && next(3) == 0) {
            compression = depth == 8 ? 1 : 2;
        } else if (next(5) == 0) {
            height = -height;
        }
        const uint32_t headers[] = {40, 40, 40, 12, 108, 124};
        uint32_t info_size = headers[next(6)];
        if (info_size == 12) {
            // The 12-byte header has no compression field, so the pixels must be plain.
            compression = 0;
        }
        // The last argument lies between 2 and 256, so 8-bit pixel values stay within the 256
        // palette entries.
        Bytes file = bitmap(depth, width, height, compression, info_size, int(2 + next(255)));
        if (next(6) == 0) {
            // The cut is never shorter than 60 bytes, which keeps a 40-byte header whole (54 bytes
            // with the file header). It can lie past the end of the file, and then nothing is
            // removed.
            file = cut(file, 60 + next(uint32_t(file.size())));
        }
        const std::string stem = "G" + std::to_string(i);
        cases.push_back({"generated " + std::to_string(i) + ": " + std::to_string(depth) + "-bit " +
                             std::to_string(width) + " x " + std::to_string(height) +
                             (compression ? " RLE" : "") + " header " + std::to_string(info_size),
                         "PICSHOW",
                         {stem + ".BMP", stem + ".4PL"},
                         {{stem + ".BMP", file}},
                         {}});
    }
    return cases;
}

void expect_same(const Outcome& dos, const Outcome& host) {
    EXPECT_EQ(dos.status, host.status);
    EXPECT_EQ(dos.err, crlf(host.err));
    EXPECT_EQ(dos.out, crlf(host.out));
    // Mode 3 is the 80-column colour text mode. Checking it also catches a run that left no
    // result, whose mode is -1.
    EXPECT_EQ(dos.mode_before, 3);
    EXPECT_EQ(dos.mode_after, dos.mode_before) << "the text mode after the run";
    EXPECT_EQ(dos.shown, host.shown);
    // When only one side showed a picture, the check above has already failed, and comparing with
    // an empty screen would add nothing.
    if (dos.shown && host.shown) {
        EXPECT_TRUE(dos.screen == host.screen) << "the screens differ";
    }
    EXPECT_EQ(dos.exported, host.exported);
    if (dos.exported && host.exported) {
        EXPECT_TRUE(dos.export_bytes == host.export_bytes) << "the exported files differ";
    }
}

// Every case through both builds; the DOS runs in one job.
void expect_dos_agrees(const std::vector<DosCase>& cases) {
    DosJob job;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Gives, for instance, "RUN T000 PICSHOW.COM C0.BMP C0.4PL". The arguments are joined with
        // plain spaces, so none may contain one.
        std::string command = "RUN " + tag_of(i) + " " + cases[i].program + ".COM";
        for (const std::string& arg : cases[i].args) {
            command += " " + arg;
        }
        job.groups.push_back({command});
        for (const auto& [name, bytes] : cases[i].files) {
            // A later case with the same file name replaces the earlier contents for the whole
            // job.
            job.files[name] = bytes;
        }
    }
    const std::string work = run_in_dosbox(job);
    for (size_t i = 0; i < cases.size(); ++i) {
        const DosCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // SCRSHOW's second argument is not an export, so it is not looked up.
        const std::string export_name =
            c.program == "PICSHOW" && c.args.size() > 1 ? c.args[1] : "";
        expect_same(dos_outcome(work + "/output", tag_of(i), export_name), run_on_host(c));
    }
    remove_tree(work);
}

TEST(DosConformance, EveryEndToEndCaseAgreesWithTheHost) {
    expect_dos_agrees(conformance_cases());
}

TEST(DosConformance, GeneratedBitmapsAgreeWithTheHost) {
    expect_dos_agrees(generated_cases());
}

// The same file however DOS lets it be named: case, ".", "..", the drive and its
// current directory.
TEST(DosConformance, NeverExportsOverTheBitmap) {
    DosJob job;
    // The directory must exist for SUB\..\IN.BMP to resolve, and for the last run to export into
    // it.
    job.setup = {"MD SUB"};
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    const std::vector<std::string> spellings = {"IN.BMP",          "in.bmp",   ".\\IN.BMP",
                                                "SUB\\..\\IN.BMP", "C:IN.BMP", "C:\\IN.BMP",
                                                "c:/sub/../in.bmp"};
    for (size_t i = 0; i < spellings.size(); ++i) {
        job.groups.push_back({"RUN " + tag_of(i) + " PICSHOW.COM IN.BMP " + spellings[i]});
    }
    // The control case: the same file name in another directory is a different file, so a check
    // that compared only names would wrongly refuse it.
    job.groups.push_back({"RUN " + tag_of(spellings.size()) + " PICSHOW.COM IN.BMP SUB\\IN.BMP"});
    const std::string work = run_in_dosbox(job);
    const std::string output = work + "/output";
    for (size_t i = 0; i < spellings.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        const Outcome dos = dos_outcome(output, tag_of(i), "");
        EXPECT_EQ(dos.status, 1);
        EXPECT_EQ(dos.err, spellings[i] + ": would overwrite the bitmap\r\n");
        EXPECT_FALSE(dos.shown);
    }
    const Outcome other = dos_outcome(output, tag_of(spellings.size()), "SUB_IN.BMP");
    EXPECT_EQ(other.status, 0) << "a file of the same name in another directory";
    // The output directory receives files that are new or changed, so the absence of IN.BMP shows
    // that no run altered it.
    EXPECT_FALSE(file_exists(output + "/IN.BMP")) << "the bitmap was changed";
    remove_tree(work);
}

// Whether the job left a temporary file anywhere.
bool temporary_file_left(const std::string& output, size_t batches) {
    for (size_t i = 0; i < batches; ++i) {
        const std::string tree = output + "/TREE" + std::to_string(i) + ".TXT";
        if (file_exists(tree) && text_of(read_file(tree)).find(".$$$") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The same file by the other ways DOS has to it: SUBST, a second drive on the same
// folder (DOSBox-X's function 60h names both by their own drive), a name past 8.3
// that DOS cuts, the deepest directory DOS allows, and a copy with the bitmap's
// size, date and bytes; and names holding a character DOS keeps out of names,
// refused before anything is written. DOS 3 resolves the names itself, DOS 2 has
// them made by hand.
void expect_never_over_the_bitmap(const std::string& dos_version) {
    struct Case {
        std::string bitmap;
        std::string target;
        std::string err;  // "" for an export
    };
    const std::string refused = ": would overwrite the bitmap\r\n";
    const std::string invalid = ": Invalid file name\r\n";
    const std::vector<Case> cases = {
        {"IN.BMP", "X:IN.BMP", "X:IN.BMP" + refused},
        {"IN.BMP", "D:\\IN.BMP", "D:\\IN.BMP" + refused},
        {"INPUTFIL.BMP", "INPUTFILE.BMPX", "INPUTFILE.BMPX" + refused},
        {"IN.BMP", "COPY.BMP", "COPY.BMP" + refused},
        {"IN.BMP", "OTHER.BMP", ""},
        {"IN.BMP", "\"IN.BMP\"", "\"IN.BMP\"" + invalid},
        {"IN.BMP", "I\"N.BMP", "I\"N.BMP" + invalid},
        {"IN.BMP", "*.BMP", "*.BMP" + invalid},
        {"IN.BMP", "IN+.4PL", "IN+.4PL" + invalid},
        {"IN.BMP", "IN[1].4PL", "IN[1].4PL" + invalid},
        {"IN.BMP", "IN]1.4PL", "IN]1.4PL" + invalid},
        {"IN.BMP", "IN?.4PL", "IN?.4PL" + invalid},
    };
    DosJob job;
    job.dos = dos_version;
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.files["COPY.BMP"] = job.files["IN.BMP"];
    job.files["OTHER.BMP"] = bitmap(8, 64, 16, 0, 40, 7);
    job.files["INPUTFIL.BMP"] = bitmap(4, 32, 8);
    job.setup = {"SUBST X: C:\\", "mount d ."};
    for (size_t i = 0; i < cases.size(); ++i) {
        job.groups.push_back(
            {"RUN " + tag_of(i) + " PICSHOW.COM " + cases[i].bitmap + " " + cases[i].target});
    }
    // 63 characters, the most DOS keeps as a current directory.
    const std::string deep =
        "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEF.GH";
    ASSERT_EQ(deep.size(), 63u);
    std::vector<std::string> deep_group;
    for (size_t at = deep.find('\\'); at != std::string::npos; at = deep.find('\\', at + 1)) {
        deep_group.push_back("MD " + deep.substr(0, at));
    }
    deep_group.push_back("MD " + deep);
    deep_group.push_back("COPY IN.BMP " + deep + "\\CARDFILE.BMP");
    deep_group.push_back("CD " + deep);
    deep_group.push_back("C:\\RUN " + tag_of(cases.size()) +
                         " C:\\PICSHOW.COM CARDFILE.BMP CARDFILE.BMP");
    deep_group.push_back("CD \\");
    job.groups.push_back(deep_group);
    const std::string work = run_in_dosbox(job);
    const std::string output = work + "/output";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.target);
        const Outcome dos = dos_outcome(output, tag_of(i), c.target);
        EXPECT_EQ(dos.err, c.err);
        EXPECT_EQ(dos.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(dos.shown, c.err.empty());
        EXPECT_EQ(dos.mode_after, dos.mode_before);
        if (c.err.empty()) {
            EXPECT_EQ(dos.export_bytes.size(), size_t(plane_file_size));
        }
    }
    std::string flat = deep;
    for (char& ch : flat) {
        ch = ch == '\\' ? '_' : ch;
    }
    const Outcome deepest = dos_outcome(output, flat + "_" + tag_of(cases.size()), "");
    EXPECT_EQ(deepest.status, 1);
    EXPECT_EQ(deepest.err, "CARDFILE.BMP" + refused);
    for (const char* unchanged : {"IN.BMP", "COPY.BMP", "INPUTFIL.BMP"}) {
        EXPECT_FALSE(file_exists(output + "/" + unchanged)) << unchanged << " was changed";
    }
    EXPECT_EQ(read_file(output + "/" + flat + "_CARDFILE.BMP"), job.files["IN.BMP"]);
    EXPECT_FALSE(temporary_file_left(output, cases.size() + 1));
    remove_tree(work);
}

TEST(DosNames, NeverExportsOverTheBitmapByAnotherWay) {
    for (const char* version : {"3.2", "2.11"}) {
        SCOPED_TRACE(std::string("DOS ") + version);
        expect_never_over_the_bitmap(version);
    }
}

// Every run of the job's `tags` refused with the adaptor message, nothing written.
void expect_no_adaptor(const std::string& work, const std::vector<std::string>& tags) {
    for (const std::string& tag : tags) {
        SCOPED_TRACE(tag);
        const Outcome dos = dos_outcome(work + "/output", tag, "OUT.4PL");
        EXPECT_EQ(dos.status, 1);
        EXPECT_EQ(dos.err, "This program requires an Amstrad PC1512 graphics adaptor.\r\n");
        EXPECT_EQ(dos.mode_after, dos.mode_before);
        EXPECT_FALSE(dos.exported);
    }
}

// A plain CGA (DOSBox-X machine=cga) answers the INT 15h query as no PC1512 does.
TEST(DosMachine, RefusesAPlainCga) {
    DosJob job;
    job.machine = "cga";
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP OUT.4PL"},
                  {"RUN T001 SCRSHOW.COM IN.BMP"},
                  {"RUN T002 PICSHOW.COM"}};
    const std::string work = run_in_dosbox(job);
    expect_no_adaptor(work, {"T000", "T001", "T002"});
    remove_tree(work);
}

// A BIOS that ignores the system query returns BX and the carry as the caller left
// them: only BX cleared before the call keeps a plain CGA from being taken for a
// PC1512 (whose adaptor bit a CGA's printer port may well show).
TEST(DosMachine, RefusesAPlainCgaWhoseBiosIgnoresTheQuery) {
    DosJob job;
    job.machine = "cga";
    job.setup = {"RESIDENT Q"};
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP OUT.4PL", "RUN T001 SCRSHOW.COM IN.BMP"}};
    const std::string work = run_in_dosbox(job);
    expect_no_adaptor(work, {"T000", "T001"});
    remove_tree(work);
}

// A PC1512 whose ROS answers the system query only as AX = 06FFh asks it (RESIDENT
// S: any other AL fails as an unknown call) is still a PC1512.
TEST(DosMachine, APc1512WhoseRosChecksTheWholeQueryIsFound) {
    DosJob job;
    job.setup = {"RESIDENT S"};
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.files["IN.4PL"] = varied_planes(plane_file_size);
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP", "RUN T001 SCRSHOW.COM IN.4PL"}};
    const std::string work = run_in_dosbox(job);
    for (const char* tag : {"T000", "T001"}) {
        SCOPED_TRACE(tag);
        const Outcome dos = dos_outcome(work + "/output", tag, "");
        EXPECT_EQ(dos.status, 0);
        EXPECT_EQ(dos.err, "");
        EXPECT_TRUE(dos.shown);
    }
    remove_tree(work);
}

// The floppy image as the build makes it, in DOSBox-X's A: drive: its programs show
// the test card, from the bitmap and from its plane image file, as the host does.
TEST(DosFloppy, ShowsTheTestCard) {
    DosJob job;
    job.files["PC1512.IMG"] = read_file(dos_dir() + "/pc1512.img");
    job.setup = {"imgmount a PC1512.IMG -t floppy"};
    job.groups = {
        {"RUN T000 A:\\PICSHOW.COM A:\\TESTCARD.BMP", "RUN T001 A:\\SCRSHOW.COM A:\\TESTCARD.4PL"}};
    const std::string work = run_in_dosbox(job);
    // The host runs on the sample bitmap itself, so this also checks that the floppy's two test
    // card files match that sample.
    const Outcome host = run_on_host({"test card",
                                      "PICSHOW",
                                      {"TESTCARD.BMP"},
                                      {{"TESTCARD.BMP", read_file(sample_path("testcard.bmp"))}},
                                      {}});
    ASSERT_TRUE(host.shown);
    for (const char* tag : {"T000", "T001"}) {
        SCOPED_TRACE(tag);
        const Outcome dos = dos_outcome(work + "/output", tag, "");
        EXPECT_EQ(dos.status, 0);
        EXPECT_EQ(dos.err, "");
        ASSERT_TRUE(dos.shown);
        // The plane image file never holds the last eight pixels of line 199.
        EXPECT_TRUE(std::string(tag) == "T000" ? dos.screen == host.screen
                                               : dos.screen == screen_kept_in_planes(host.screen));
    }
    EXPECT_EQ(dos_outcome(work + "/output", "T000", "").out, "Done.\r\n");
    remove_tree(work);
}

// A floppy image made with mtools, listed back: "NAME EXT size" a file.
std::string floppy_listing(const std::string& image) {
    const std::string listing = image + ".dir";
    // With -b mdir prints bare paths with the dot in the name, which lets the caller search for
    // "OLD.4PL" as written.
    const std::string command =
        "MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image + "' :: > '" + listing + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        // An empty listing makes the caller's search for OLD.4PL fail, so a failed mdir does not
        // go unnoticed.
        return "";
    }
    return text_of(read_file(listing));
}

// An export that DOS cannot complete, on a floppy with too little room left, to a
// read-only file and to a directory's name (refused before anything is written, so
// not as a full disk), is reported under its name, ends with errorlevel 1, and leaves
// the earlier file as it was and no temporary file.
TEST(DosFloppy, AFullDiskOrAReadOnlyFileLeavesNoPartialFile) {
    const std::string work = make_temp_dir();
    const std::string image = work + "/FULL.IMG";
    write_file(work + "/FILLER", Bytes(300000, 0x5A));
    write_file(work + "/OLD.4PL", Bytes(100, 0xAB));
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(std::system((mtools + "mformat -C -f 360 -i '" + image + "' :: && " + mtools +
                           "mcopy -i '" + image + "' '" + work + "/FILLER' ::FILLER && " + mtools +
                           "mcopy -i '" + image + "' '" + work + "/OLD.4PL' ::OLD.4PL && " +
                           mtools + "mcopy -i '" + image + "' '" + work +
                           "/OLD.4PL' ::LOCKED.4PL && " + mtools + "mattrib -i '" + image +
                           "' +r ::LOCKED.4PL && " + mtools + "mmd -i '" + image + "' ::FOLDER.4PL")
                              .c_str()),
              0);
    DosJob job;
    job.files["FULL.IMG"] = read_file(image);
    job.files["IN.BMP"] = bitmap(8, 640, 200);
    job.setup = {"imgmount a FULL.IMG -t floppy"};
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP A:\\OLD.4PL",
                   "RUN T001 PICSHOW.COM IN.BMP A:\\LOCKED.4PL",
                   "RUN T002 PICSHOW.COM IN.BMP A:\\FOLDER.4PL"}};
    const std::string dos_work = run_in_dosbox(job);
    const Outcome full = dos_outcome(dos_work + "/output", "T000", "");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "A:\\OLD.4PL: Disk full\r\n");
    EXPECT_EQ(full.mode_after, full.mode_before);
    const Outcome locked = dos_outcome(dos_work + "/output", "T001", "");
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "A:\\LOCKED.4PL: Access denied\r\n");
    const Outcome folder = dos_outcome(dos_work + "/output", "T002", "");
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "A:\\FOLDER.4PL: Access denied\r\n");
    const std::string after = dos_work + "/output/FULL.IMG";
    const std::string listing = floppy_listing(file_exists(after) ? after : image);
    EXPECT_NE(listing.find("OLD.4PL"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("$$$"), std::string::npos) << "a temporary file was left: " << listing;
    if (file_exists(after)) {
        const std::string copy = dos_work + "/old";
        ASSERT_EQ(
            std::system((mtools + "mcopy -n -i '" + after + "' ::OLD.4PL '" + copy + "'").c_str()),
            0);
        EXPECT_EQ(read_file(copy), Bytes(100, 0xAB)) << "the earlier file changed";
    }
    remove_tree(dos_work);
    remove_tree(work);
}

// A critical error (DOSBox-X raises none: RESIDENT gives the export's first write
// one, as DOS 3.2 does for a write-protected or open floppy, or the bitmap's first
// read, as for a bad sector) is said in DOS's words for the driver's code under the
// file's name, and leaves no file.
TEST(DosFloppy, CriticalErrorsAreSaidInDosWords) {
    struct Case {
        std::string resident;  // RESIDENT's mode and the driver's code
        std::string err;
    };
    const std::vector<Case> cases = {
        {"C 0", "OUT.4PL: Write protected"}, {"C 1", "OUT.4PL: Unknown unit"},
        {"C 2", "OUT.4PL: Drive not ready"}, {"C 10", "OUT.4PL: Write fault"},
        {"R 11", "IN.BMP: Read fault"},      {"R 2", "IN.BMP: Drive not ready"},
    };
    DosJob job;
    job.chunk = 1;
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    for (size_t i = 0; i < cases.size(); ++i) {
        job.groups.push_back(
            {"RESIDENT " + cases[i].resident, "RUN " + tag_of(i) + " PICSHOW.COM IN.BMP OUT.4PL"});
    }
    const std::string work = run_in_dosbox(job);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].resident);
        const Outcome dos = dos_outcome(work + "/output", tag_of(i), "");
        EXPECT_EQ(dos.status, 1);
        EXPECT_EQ(dos.err, cases[i].err + "\r\n");
        EXPECT_EQ(dos.mode_after, dos.mode_before);
    }
    EXPECT_FALSE(file_exists(work + "/output/OUT.4PL"));
    EXPECT_FALSE(temporary_file_left(work + "/output", cases.size()));
    remove_tree(work);
}

// Ctrl-C as DOS meets it (RESIDENT raises INT 23h from inside the program's call, as
// DOS does): during the export with BREAK ON, and as the key at the key wait. The
// video mode comes back, the earlier file stays, no temporary file is left, and the
// run ends with errorlevel 1 and no "Done.".
TEST(DosBreak, CtrlCRestoresTheModeAndLeavesNoTemporaryFile) {
    struct Case {
        std::string name;
        std::vector<std::string> commands;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"during the export", {"BREAK ON", "RESIDENT B", "PICSHOW.COM IN.BMP OLD.4PL"}, false},
        {"at picshow's key wait", {"RESIDENT K", "PICSHOW.COM IN.BMP"}, true},
        {"at scrshow's key wait", {"RESIDENT K", "SCRSHOW.COM IN.4PL"}, true},
    };
    DosJob job;
    job.chunk = 1;
    job.files["IN.BMP"] = bitmap(8, 640, 200);
    job.files["IN.4PL"] = varied_planes(plane_file_size);
    job.files["OLD.4PL"] = Bytes(100, 0xAB);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> group = cases[i].commands;
        group.back() = "RUN " + tag_of(i) + " " + group.back();
        job.groups.push_back(group);
    }
    const std::string work = run_in_dosbox(job);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome dos = dos_outcome(work + "/output", tag_of(i), "");
        EXPECT_EQ(dos.status, 1);
        EXPECT_EQ(dos.out, "");
        EXPECT_EQ(dos.err, "");
        EXPECT_EQ(dos.shown, cases[i].shown);
        EXPECT_EQ(dos.mode_before, 3);
        EXPECT_EQ(dos.mode_after, dos.mode_before);
    }
    EXPECT_FALSE(file_exists(work + "/output/OLD.4PL")) << "the earlier file changed";
    EXPECT_FALSE(temporary_file_left(work + "/output", cases.size()));
    remove_tree(work);
}

// A program given little memory (RESIDENT takes the rest at RUN's EXEC, as resident
// programs or a RAM disk on a 512 KB PC1512 leave little): too little for the
// programs' code, data and stack, or for what they allocate, is "Out of memory" with
// the mode as it was and nothing written; enough is a normal run, scrshow in little
// memory reads through a smaller block to the same screen, and picshow without room
// for a block reads the bitmap through its stream to the same screen.
TEST(DosMemory, LittleMemoryIsOutOfMemory) {
    struct Case {
        std::string program;
        int kilobytes;
        bool enough;
    };
    const std::vector<Case> cases = {
        {"PICSHOW.COM IN.BMP OUT.4PL", 36, false},  // not the code, data and stack
        {"PICSHOW.COM IN.BMP OUT.4PL", 44, false},  // not the plane buffer
        {"PICSHOW.COM IN.BMP OUT.4PL", 120, true},
        {"SCRSHOW.COM IN.4PL", 10, false},  // not the code, data and stack
        {"SCRSHOW.COM IN.4PL", 28, true},   // a smaller block, not 32 KB
        {"SCRSHOW.COM IN.4PL", 60, true},
        // Too little for a block of the file beside the drawing: the bitmap read
        // through its stream, to the screen a block gives.
        {"PICSHOW.COM IN.BMP", 52, true},
        {"PICSHOW.COM IN.BMP", 120, true},
    };
    DosJob job;
    job.chunk = 1;
    job.files["IN.BMP"] = bitmap(8, 640, 200);
    job.files["IN.4PL"] = varied_planes(plane_file_size);
    for (size_t i = 0; i < cases.size(); ++i) {
        job.groups.push_back({"RESIDENT M " + std::to_string(cases[i].kilobytes),
                              "RUN " + tag_of(i) + " " + cases[i].program});
    }
    const std::string work = run_in_dosbox(job);
    std::map<std::string, Bytes> screens;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.program + " in " + std::to_string(c.kilobytes) + " KB");
        const Outcome dos = dos_outcome(work + "/output", tag_of(i), "");
        if (c.enough) {
            const auto [first, fresh] = screens.emplace(c.program, dos.screen);
            EXPECT_FALSE(dos.screen.empty());
            EXPECT_TRUE(fresh || first->second == dos.screen);
        }
        EXPECT_EQ(dos.status, c.enough ? 0 : 1);
        EXPECT_EQ(dos.err, c.enough ? "" : "Out of memory\r\n");
        EXPECT_EQ(dos.shown, c.enough);
        EXPECT_EQ(dos.mode_after, dos.mode_before);
    }
    EXPECT_FALSE(temporary_file_left(work + "/output", cases.size()));
    remove_tree(work);
}

// The export's temporary name: never the target's own (an export named like it is
// written), ten taken ones said as such, nine taken leaving the last one to use, and a
// root directory with every entry taken said as DOS says it.
TEST(DosFloppy, TemporaryNamesAndAFullRootDirectory) {
    const std::string work = make_temp_dir();
    const std::string image = work + "/FULL.IMG";
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    std::string fill = mtools + "mformat -C -f 360 -i '" + image + "' ::";
    write_file(work + "/ENTRY", Bytes(1, 'x'));
    // A 360 KB floppy's root directory holds 112 entries.
    for (int i = 0; i < 112; ++i) {
        fill += " && " + mtools + "mcopy -i '" + image + "' '" + work + "/ENTRY' ::F" +
                std::to_string(i);
    }
    ASSERT_EQ(std::system(fill.c_str()), 0);
    DosJob job;
    job.files["FULL.IMG"] = read_file(image);
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.setup = {"imgmount a FULL.IMG -t floppy"};
    std::vector<std::string> taken = {"MD TAKEN"};
    for (int i = 0; i < 10; ++i) {
        taken.push_back("COPY IN.BMP TAKEN\\PICSHOW" + std::to_string(i) + ".$$$");
    }
    taken.push_back("RUN T001 PICSHOW.COM IN.BMP TAKEN\\OUT.4PL");
    // Nine taken: the last name is free.
    std::vector<std::string> nine = {"MD NINE"};
    for (int i = 0; i < 9; ++i) {
        nine.push_back("COPY IN.BMP NINE\\PICSHOW" + std::to_string(i) + ".$$$");
    }
    nine.push_back("RUN T003 PICSHOW.COM IN.BMP NINE\\OUT.4PL");
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP PICSHOW0.$$$"},
                  taken,
                  {"RUN T002 PICSHOW.COM IN.BMP A:\\OUT.4PL"},
                  nine};
    const std::string dos_work = run_in_dosbox(job);
    const std::string output = dos_work + "/output";
    const Outcome named = dos_outcome(output, "T000", "PICSHOW0.$$$");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, "Done.\r\n");
    EXPECT_EQ(named.export_bytes.size(), size_t(plane_file_size));
    const Outcome all_taken = dos_outcome(output, "T001", "TAKEN_OUT.4PL");
    EXPECT_EQ(all_taken.status, 1);
    EXPECT_EQ(all_taken.err, "TAKEN\\OUT.4PL: PICSHOW0.$$$ to PICSHOW9.$$$ all exist\r\n");
    EXPECT_FALSE(all_taken.exported);
    const Outcome full = dos_outcome(output, "T002", "");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "A:\\OUT.4PL: Cannot make directory entry\r\n");
    EXPECT_EQ(full.mode_after, full.mode_before);
    const Outcome last_free = dos_outcome(output, "T003", "NINE_OUT.4PL");
    EXPECT_EQ(last_free.status, 0);
    EXPECT_EQ(last_free.err, "");
    EXPECT_EQ(last_free.export_bytes.size(), size_t(plane_file_size));
    EXPECT_FALSE(file_exists(output + "/NINE_PICSHOW9.$$$"));
    remove_tree(dos_work);
    remove_tree(work);
}

// An export to another drive named by its letter alone (A:OUT.4PL, the current
// drive C:) is written there through a temporary file in that drive's current
// directory, never in the current drive's.
TEST(DosFloppy, AnExportNamedByADriveLetterAloneLandsOnThatDrive) {
    const std::string work = make_temp_dir();
    const std::string image = work + "/EMPTY.IMG";
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mformat -C -f 360 -i '" + image + "' ::").c_str()),
              0);
    DosJob job;
    job.files["EMPTY.IMG"] = read_file(image);
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.setup = {"imgmount a EMPTY.IMG -t floppy"};
    job.groups = {{"RUN T000 PICSHOW.COM IN.BMP A:OUT.4PL", "DIR /B > TREE0.TXT"}};
    const std::string dos_work = run_in_dosbox(job);
    const Outcome dos = dos_outcome(dos_work + "/output", "T000", "");
    EXPECT_EQ(dos.status, 0);
    EXPECT_EQ(dos.err, "");
    EXPECT_EQ(dos.out, "Done.\r\n");
    const std::string after = dos_work + "/output/EMPTY.IMG";
    ASSERT_TRUE(file_exists(after)) << "the floppy was not written";
    const std::string listing = floppy_listing(after);
    EXPECT_EQ(listing.find("$$$"), std::string::npos) << listing;
    const std::string copy = dos_work + "/out";
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i '" + after + "' ::OUT.4PL '" + copy +
                           "' 2>/dev/null")
                              .c_str()),
              0)
        << listing;
    EXPECT_EQ(read_file(copy).size(), size_t(plane_file_size));
    EXPECT_FALSE(temporary_file_left(dos_work + "/output", 1));
    remove_tree(dos_work);
    remove_tree(work);
}

// A critical error as DOS closes the export's file (RESIDENT L: its last sectors
// meet a floppy gone or write-protected) fails the export like one at a write: said
// in DOS's words, the earlier file as it was.
TEST(DosFloppy, ACriticalErrorAtTheCloseLeavesTheEarlierFile) {
    DosJob job;
    job.chunk = 1;
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    job.files["OLD.4PL"] = Bytes(100, 0xAB);
    job.groups = {{"RESIDENT L 2", "RUN T000 PICSHOW.COM IN.BMP OLD.4PL"}};
    const std::string work = run_in_dosbox(job);
    const Outcome dos = dos_outcome(work + "/output", "T000", "");
    EXPECT_EQ(dos.status, 1);
    EXPECT_EQ(dos.err, "OLD.4PL: Drive not ready\r\n");
    EXPECT_EQ(dos.mode_after, dos.mode_before);
    EXPECT_FALSE(file_exists(work + "/output/OLD.4PL")) << "the earlier file changed";
    EXPECT_FALSE(temporary_file_left(work + "/output", 1));
    remove_tree(work);
}

// The export turns DOS's Ctrl-C checks off while it swaps the files, then gives back
// the user's setting, on or off.
TEST(DosBreak, TheExportLeavesBreakAsItFoundIt) {
    const char* const settings[] = {"on", "off"};
    DosJob job;
    job.files["IN.BMP"] = bitmap(8, 64, 16);
    for (size_t i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        job.groups.push_back({std::string("BREAK ") + settings[i],
                              "RUN " + tag_of(i) + " PICSHOW.COM IN.BMP OUT" + n + ".4PL",
                              "BREAK > BREAK" + n + ".TXT"});
    }
    const std::string work = run_in_dosbox(job);
    const std::string output = work + "/output";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(settings[i]);
        const std::string n = std::to_string(i);
        EXPECT_EQ(dos_outcome(output, tag_of(i), "OUT" + n + ".4PL").export_bytes.size(),
                  size_t(plane_file_size));
        ASSERT_TRUE(file_exists(output + "/BREAK" + n + ".TXT"));
        std::string said = text_of(read_file(output + "/BREAK" + n + ".TXT"));
        for (char& c : said) {
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_NE(said.find(std::string("is ") + settings[i]), std::string::npos) << said;
    }
    remove_tree(work);
}

}  // namespace
