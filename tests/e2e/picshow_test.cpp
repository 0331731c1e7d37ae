// picshow run as a user would: its messages and statuses, the screen it shows (the
// emulated monitor's screenshot at the key wait) and the plane image it exports,
// each checked against a picture worked out here from the bitmap the test makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

using Colours = std::function<int(int32_t x, int32_t y)>;

// The screen as colour numbers, line by line: `colour` where the picture reaches,
// 0 elsewhere.
Bytes screen_of(int32_t width, int32_t height, const Colours& colour) {
    Bytes screen(columns * lines, 0);
    for (int32_t y = 0; y < lines && y < height; ++y) {
        for (int32_t x = 0; x < columns && x < width; ++x) {
            screen[size_t(y) * columns + size_t(x)] = uint8_t(colour(x, y));
        }
    }
    return screen;
}

BmpFile bitmap_of(int32_t width, int32_t height, uint16_t depth, const Bytes& palette) {
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    bmp.palette = palette;
    return bmp;
}

const Bytes blank_screen(columns* lines, 0);

// Reports the first pixel that differs, not 128000 of them.
void expect_screen(const Bytes& shown, const Bytes& expected, const char* what) {
    ASSERT_EQ(shown.size(), expected.size()) << what;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != expected[i]) {
            ADD_FAILURE() << what << ": pixel (" << i % columns << ", " << i / columns << ") shows "
                          << int(shown[i]) << ", expected " << int(expected[i]);
            return;
        }
    }
}

void expect_bytes(const Bytes& got, const Bytes& expected, const char* what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            ADD_FAILURE() << what << ": byte " << i << " is " << int(got[i]) << ", expected "
                          << int(expected[i]);
            return;
        }
    }
}

class Picshow : public TempDirTest {
protected:
    // Runs picshow on `bitmap` with an export and a screenshot in the test's directory.
    RunResult show(const Bytes& bitmap, std::vector<std::string> extra = {}) {
        write_file(path("in.bmp"), bitmap);
        remove_tree(path("shot.png"));  // no screenshot left over from an earlier case
        std::vector<std::string> args = {path("in.bmp"), path("out.4pl")};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(picshow_path(), args, {{"PC1512_SCREENSHOT", path("shot.png")}});
    }

    // The run ended normally, and the screen and its export are `expected`.
    void expect_shown(const RunResult& r, const Bytes& expected) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
        const Screenshot shot = read_screenshot(path("shot.png"));
        ASSERT_TRUE(shot.ok);
        ASSERT_EQ(shot.width, uint32_t(columns));
        ASSERT_EQ(shot.height, uint32_t(lines));
        expect_screen(shot.pixels, expected, "screen");
        expect_bytes(read_file(path("out.4pl")), plane_file_of(expected), "export");
    }
};

// Sixteen colours on both sides of the thresholds.
const std::vector<uint32_t> test_colours = {
    0x000000, 0x808080, 0x818181, 0xC0C0C0, 0xC1C1C1, 0x800000, 0x810000, 0x00C100,
    0x0000C8, 0x0A0AC8, 0x646464, 0xFFFFFF, 0xAA00AA, 0x00AAAA, 0xC18080, 0xAAAA00,
};

TEST_F(Picshow, ShowsEachDepthBottomRowLast) {
    // Patterns that differ from line to line, so that an upside-down picture shows.
    const auto index = [](int32_t x, int32_t y) { return (x / 8 + 3 * y + x % 8 * (y % 5)) % 16; };
    struct Case {
        const char* name;
        uint16_t depth;
        Colours colour;
    };
    const Case cases[] = {
        {"8-bit", 8,
         [&](int32_t x, int32_t y) {
             return threshold_colour(test_colours[size_t(index(x, y))], 8);
         }},
        {"4-bit", 4,
         [&](int32_t x, int32_t y) {
             return threshold_colour(test_colours[size_t(index(x, y))], 4);
         }},
        // The palette holds the test colours, yet a 1-bit bitmap is black and white.
        {"1-bit", 1, [&](int32_t x, int32_t y) { return index(x, y) % 3 == 0 ? 15 : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp = bitmap_of(columns, lines, c.depth, make_palette(test_colours));
        bmp.pixels = pack_rows(c.depth, columns, lines, [&](int32_t x, int32_t y) {
            return c.depth == 1 ? int(c.colour(x, y) != 0) : index(x, y);
        });
        expect_shown(show(make_bmp(bmp)), screen_of(columns, lines, c.colour));
    }
}

TEST_F(Picshow, ShowsTheTopLeftOfALargerPicture) {
    const auto index = [](int32_t x, int32_t y) { return (x / 3 + y) % 16; };
    const auto colour = [&](int32_t x, int32_t y) {
        return threshold_colour(test_colours[size_t(index(x, y))], 8);
    };
    struct Case {
        int32_t width, height;
    };
    for (const Case& c : {Case{640, 300}, Case{700, 10}, Case{1000, 201}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        BmpFile bmp = bitmap_of(c.width, c.height, 8, make_palette(test_colours));
        bmp.pixels = pack_rows(8, c.width, c.height, index);
        expect_shown(show(make_bmp(bmp)), screen_of(c.width, c.height, colour));
    }
}

// Columns from 65536 on must not wrap round onto the left of the screen.
TEST_F(Picshow, AVeryWideBitmapShowsItsLeftEdgeOnly) {
    const int32_t width = 65600;
    const auto index = [](int32_t x, int32_t y) { return x >= 65536 ? 11 : (x / 8 + y) % 11; };
    BmpFile bmp = bitmap_of(width, 3, 8, make_palette(test_colours));
    bmp.pixels = pack_rows(8, width, 3, index);
    expect_shown(show(make_bmp(bmp)), screen_of(width, 3, [&](int32_t x, int32_t y) {
                     return threshold_colour(test_colours[size_t(index(x, y))], 8);
                 }));
}

// The last group of a row is drawn whole: columns past the width show what the
// stored row holds there, except that an 8-bit group with no more than four columns
// inside the width takes only those four bytes.
TEST_F(Picshow, ShowsTheLastGroupOfARowWhole) {
    const std::vector<uint32_t> colours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    struct Case {
        const char* name;
        uint16_t depth;
        int32_t width;
        Bytes row;                // one stored row, padding included
        std::vector<int> screen;  // colours of columns 0 to 15
    };
    const Case cases[] = {
        {"8-bit width 12",
         8,
         12,
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 1},
         {12, 12, 12, 12, 12, 12, 12, 12, 10, 9, 15, 12, 0, 0, 0, 0}},
        {"8-bit width 13",
         8,
         13,
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 1, 2, 3, 4, 2},
         {12, 12, 12, 12, 12, 12, 12, 12, 10, 9, 15, 12, 10, 9, 15, 10}},
        {"4-bit width 13",
         4,
         13,
         {0x11, 0x11, 0x11, 0x11, 0x23, 0x41, 0x23, 0x41},
         {12, 12, 12, 12, 12, 12, 12, 12, 10, 9, 15, 12, 10, 9, 15, 12}},
        {"1-bit width 3",
         1,
         3,
         {0xFF, 0x00, 0x00, 0x00},
         {15, 15, 15, 15, 15, 15, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp = bitmap_of(c.width, 2, c.depth, make_palette(colours));
        bmp.pixels = c.row;
        bmp.pixels.insert(bmp.pixels.end(), c.row.begin(), c.row.end());
        const int32_t shown = int32_t(c.screen.size());
        expect_shown(show(make_bmp(bmp)),
                     screen_of(shown, 2, [&](int32_t x, int32_t) { return c.screen[size_t(x)]; }));
    }
}

// Pixels past the end of the file are colour 0, whatever the palette's last entries.
TEST_F(Picshow, ATruncatedFileEndsInColour0) {
    std::vector<uint32_t> white(256, 0xFFFFFF);
    white[0] = 0x000000;
    white[1] = 0xAA0000;
    struct Case {
        uint16_t depth;
        int index;  // what every stored pixel holds
        int colour;
    };
    for (const Case& c : {Case{8, 1, 4}, Case{4, 1, 4}, Case{1, 1, 15}}) {
        SCOPED_TRACE(c.depth);
        const int32_t width = 640, height = 4;
        BmpFile bmp = bitmap_of(width, height, c.depth, make_palette(white));
        bmp.pixels = pack_rows(c.depth, width, height, [&](int32_t, int32_t) { return c.index; });
        // The file ends 40 pixels into the second stored row, line 2.
        const size_t row = bmp.pixels.size() / height;
        bmp.pixels.resize(row + 40 * c.depth / 8);
        expect_shown(show(make_bmp(bmp)), screen_of(width, height, [&](int32_t x, int32_t y) {
                         return y == 3 || (y == 2 && x < 40) ? c.colour : 0;
                     }));
    }
}

TEST_F(Picshow, DrawsNothingForOtherDepthsAndEmptySizes) {
    struct Case {
        const char* name;
        int32_t width, height;
        uint16_t depth;
    };
    const Case cases[] = {
        {"2-bit", 16, 4, 2},
        {"top-down 2-bit", 16, -4, 2},
        {"zero width", 0, 4, 8},
        // 54 bytes claiming a picture of almost 2^62 pixels.
        {"huge header", INT32_MAX, INT32_MAX, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp = bitmap_of(c.width, c.height, c.depth, {});
        if (c.width < 1000) {
            bmp.palette = make_palette(std::vector<uint32_t>(256, 0xFFFFFF));
            bmp.pixels = Bytes(256, 0x5A);
        }
        expect_shown(show(make_bmp(bmp)), blank_screen);
    }
}

// The header variants that users' tools write: each information header size, the
// compression field at each depth, top-down rows and files that end in the headers.
// Each either shows its picture, reduced by the thresholds of its depth, or is refused
// before the mode switch.
TEST_F(Picshow, ShowsOrRefusesEachHeaderVariant) {
    const int32_t width = 40;
    // Runs on the left, literals on the right, different on every line.
    const auto index = [](int32_t x, int32_t y) {
        return x < 12 ? (y + 1) % 16 : (x * 5 + y * 3) % 16;
    };
    const auto colour = [&](uint16_t depth) -> Colours {
        return [&, depth](int32_t x, int32_t y) {
            const int i = index(x, y);
            return depth == 1 ? (i & 1) * 15 : threshold_colour(test_colours[size_t(i)], depth);
        };
    };
    struct Case {
        std::string name;
        uint32_t info_size;
        uint16_t depth;
        uint32_t compression;
        int32_t height;
        std::string err;   // empty: the picture shows
        int64_t cut = -1;  // the file ends after this many bytes
    };
    const std::string unsupported = "unsupported BMP compression\n";
    std::vector<Case> cases;
    for (uint16_t depth : {1, 4, 8}) {
        for (uint32_t compression = 0; compression <= 5; ++compression) {
            const bool fits = compression == 0 || (compression == 1 && depth == 8) ||
                              (compression == 2 && depth == 4);
            cases.push_back({testing::PrintToString(depth) + "-bit, compression " +
                                 testing::PrintToString(compression),
                             40, depth, compression, 30, fits ? "" : unsupported});
        }
        cases.push_back(
            {"12-byte header, " + testing::PrintToString(depth) + "-bit", 12, depth, 0, 30, ""});
        cases.push_back({"top-down " + testing::PrintToString(depth) + "-bit, 300 rows", 40, depth,
                         0, -300, ""});
    }
    const std::vector<Case> more = {
        {"108-byte header", 108, 8, 0, 30, ""},
        {"124-byte header", 124, 8, 0, 30, ""},
        {"108-byte header, RLE8", 108, 8, 1, 30, ""},
        {"124-byte header, RLE4", 124, 4, 2, 30, ""},
        {"12-byte header, 300 rows", 12, 8, 0, 300, ""},
        {"RLE8, 300 rows", 40, 8, 1, 300, ""},
        {"RLE4, 300 rows", 40, 4, 2, 300, ""},
        {"top-down, -2^31", 40, 8, 0, INT32_MIN, ""},
        {"top-down RLE8", 40, 8, 1, -30, unsupported},
        {"top-down RLE4, -2^31", 40, 4, 2, INT32_MIN, unsupported},
        {"RLE8 claiming 2^31 - 1 rows", 40, 8, 1, INT32_MAX, ""},
        {"16-byte header: no compression field", 16, 8, 1, 30, ""},
        {"20-byte header: the compression field, RLE8", 20, 8, 1, 30, ""},
        {"20-byte header: the compression field, RLE4", 20, 4, 2, 30, ""},
        {"12-byte header, 26 bytes", 12, 8, 0, 30, "", 26},
        {"12-byte header, 25 bytes", 12, 8, 0, 30, "not a BMP file\n", 25},
        {"40-byte header, 54 bytes", 40, 8, 0, 30, "", 54},
        {"40-byte header, 53 bytes", 40, 8, 0, 30, "not a BMP file\n", 53},
        {"40-byte header, 26 bytes", 40, 8, 0, 30, "not a BMP file\n", 26},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t rows = c.height < 0 ? -int64_t(c.height) : c.height;
        // A huge picture's file holds its visible rows only, or none at all.
        const int32_t file_rows = int32_t(rows > 300 ? (c.height < 0 ? 200 : 0) : rows);
        BmpFile bmp = bitmap_of(width, c.height, c.depth,
                                make_palette(test_colours, c.info_size == 12 ? 3 : 4));
        bmp.info_size = c.info_size;
        bmp.compression = c.compression;
        // A header shorter than 20 bytes holds no compression field.
        const bool encoded = c.info_size >= 20 && ((c.compression == 1 && c.depth == 8) ||
                                                   (c.compression == 2 && c.depth == 4));
        if (encoded && c.height > 0) {
            bmp.pixels = encode_rle(c.depth, width, file_rows, index);
        } else {
            bmp.pixels = pack_rows(c.depth, width, file_rows, [&](int32_t x, int32_t y) {
                return index(x, c.height < 0 ? file_rows - 1 - y : y);
            });
        }
        Bytes file = make_bmp(bmp);
        if (c.cut >= 0) {
            file.resize(size_t(c.cut));
        }
        const RunResult r = show(file);
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, path("in.bmp") + ": " + c.err);
            EXPECT_FALSE(file_exists(path("shot.png"))) << "no key wait";
        } else if (c.cut >= 0 || file_rows == 0) {
            expect_shown(r, blank_screen);
        } else {
            const int32_t shown = int32_t(rows < lines ? rows : lines);
            expect_shown(r, screen_of(width, shown, colour(c.depth)));
        }
    }
}

// An information header larger than 40 bytes is skipped; a pixel data offset inside
// the headers leaves the rows starting where the headers end.
TEST_F(Picshow, FindsThePixelData) {
    struct Case {
        const char* name;
        uint32_t info_size;
        int64_t pixel_offset;
        Bytes after_headers;  // what follows the information header
        std::vector<int> screen;
    };
    const Case cases[] = {
        {"108-byte information header",
         108,
         54 + 68 + 8,
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x81, 0, 0, 0},
         {15, 0, 0, 0, 0, 0, 0, 15}},
        {"offset inside the file header",
         40,
         10,
         {0xA5, 0, 0, 0, 0xFF, 0, 0, 0},
         {15, 0, 15, 0, 0, 15, 0, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp = bitmap_of(8, 1, 1, c.after_headers);
        bmp.info_size = c.info_size;
        bmp.pixel_offset = c.pixel_offset;
        expect_shown(show(make_bmp(bmp)),
                     screen_of(8, 1, [&](int32_t x, int32_t) { return c.screen[size_t(x)]; }));
    }
}

// A bitmap file of up to 4 GiB as a sparse file: `head` at the start, `rows` (the
// visible part of each stored row, top line first) where the stored rows start.
bool write_sparse_bitmap(const std::string& file, const Bytes& head, int64_t pixel_offset,
                         int64_t row_length, int64_t stored_rows, const std::vector<Bytes>& rows) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && write(fd, head.data(), head.size()) == ssize_t(head.size());
    for (size_t y = 0; ok && y < rows.size(); ++y) {
        const off_t at = off_t(pixel_offset + (stored_rows - 1 - int64_t(y)) * row_length);
        ok = pwrite(fd, rows[y].data(), rows[y].size(), at) == ssize_t(rows[y].size());
    }
    ok = ok && ftruncate(fd, off_t(pixel_offset + stored_rows * row_length)) == 0;
    return fd >= 0 && close(fd) == 0 && ok;
}

// File positions past 2^31 and up to the format's 4 GiB: rows near the end of the
// largest bitmap, and pixel data that starts 3 GiB into the file.
TEST_F(Picshow, ShowsBitmapsOfUpTo4GiB) {
    const auto index = [](int32_t x, int32_t y) { return (x / 5 + y * 7) % 16; };
    struct Case {
        const char* name;
        int32_t width, height;
        int64_t pixel_offset;
    };
    const Case cases[] = {
        {"65536 x 65535", 65536, 65535, 54 + 64},
        {"pixel data at 3 GiB", 640, 200, 3LL << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFile bmp = bitmap_of(c.width, c.height, 8, make_palette(test_colours));
        Bytes head = make_bmp(bmp);
        for (int byte = 0; byte < 4; ++byte) {
            head[size_t(10 + byte)] = uint8_t(c.pixel_offset >> (8 * byte));
        }
        std::vector<Bytes> rows;
        for (int32_t y = 0; y < lines; ++y) {
            Bytes row;
            for (int32_t x = 0; x < columns; ++x) {
                row.push_back(uint8_t(index(x, y)));
            }
            rows.push_back(row);
        }
        ASSERT_TRUE(
            write_sparse_bitmap(path("in.bmp"), head, c.pixel_offset, c.width, c.height, rows));
        const RunResult r = run_program(picshow_path(), {path("in.bmp"), path("out.4pl")},
                                        {{"PC1512_SCREENSHOT", path("shot.png")}});
        remove_tree(path("in.bmp"));
        expect_shown(r, screen_of(columns, lines, [&](int32_t x, int32_t y) {
                         return threshold_colour(test_colours[size_t(index(x, y))], 8);
                     }));
    }
}

TEST_F(Picshow, PrintsItsMessages) {
    BmpFile bmp = bitmap_of(8, 1, 8, make_palette({0xFFFFFF}));
    bmp.pixels = Bytes(8, 0);
    const Bytes good = make_bmp(bmp);
    Bytes wrong_signature = good;
    wrong_signature[1] = 'N';
    auto deep = [&](uint16_t depth) {
        Bytes file = good;
        file[28] = uint8_t(depth);
        return file;
    };
    mkdir(path("folder").c_str(), 0755);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes file;  // written to in.bmp
        std::string machine;
        std::string err;
    };
    const std::string in = path("in.bmp");
    const Case cases[] = {
        {"no adaptor, no argument",
         {},
         good,
         "pc1512-no-adaptor",
         "This program requires an Amstrad PC1512 graphics adaptor.\n"},
        {"plain PC",
         {in},
         good,
         "pc",
         "This program requires an Amstrad PC1512 graphics adaptor.\n"},
        {"no argument", {}, good, "", "Syntax: PICSHOW <bmpfile> { <4plfile> }\n"},
        {"missing bitmap",
         {path("none.bmp")},
         good,
         "",
         path("none.bmp") + ": No such file or directory\n"},
        {"directory",
         {path("folder"), path("out.4pl")},
         good,
         "",
         path("folder") + ": Is a directory\n"},
        {"wrong signature", {in}, wrong_signature, "", in + ": not a BMP file\n"},
        {"empty file", {in}, {}, "", in + ": not a BMP file\n"},
        {"only BM", {in}, {'B', 'M'}, "", in + ": not a BMP file\n"},
        {"53 bytes", {in}, Bytes(good.begin(), good.begin() + 53), "", in + ": not a BMP file\n"},
        {"16-bit", {in}, deep(16), "", "Can't display 24-bit BMP files\n"},
        {"24-bit", {in}, deep(24), "", "Can't display 24-bit BMP files\n"},
        {"32-bit", {in}, deep(32), "", "Can't display 24-bit BMP files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(in, c.file);
        const RunResult r =
            run_program(picshow_path(), c.args,
                        {{"PC1512_MACHINE", c.machine}, {"PC1512_SCREENSHOT", path("shot.png")}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(path("shot.png"))) << "no key wait";
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"folder", "in.bmp"}));
    }
}

// A third file name is no run: said before anything is shown or written.
TEST_F(Picshow, ShowsWithoutExportAndRefusesAThirdFile) {
    BmpFile bmp = bitmap_of(8, 1, 1, {});
    bmp.pixels = {0xF0, 0, 0, 0};
    write_file(path("in.bmp"), make_bmp(bmp));
    const Bytes expected = screen_of(8, 1, [](int32_t x, int32_t) { return x < 4 ? 15 : 0; });
    RunResult r =
        run_program(picshow_path(), {path("in.bmp")}, {{"PC1512_SCREENSHOT", path("shot.png")}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(r.err, "");
    expect_screen(read_screenshot(path("shot.png")).pixels, expected, "screen");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.bmp", "shot.png"}));

    remove_tree(path("shot.png"));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{path("third")}, {path("third"), "fourth"}}) {
        r = show(make_bmp(bmp), extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Syntax: PICSHOW <bmpfile> { <4plfile> }\n");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.bmp"}));
    }
}

// A successful export replaces an earlier file in one step and keeps its permissions.
TEST_F(Picshow, ExportReplacesAnEarlierFile) {
    write_file(path("out.4pl"), Bytes(100, 0x77));
    chmod(path("out.4pl").c_str(), 0640);
    BmpFile bmp = bitmap_of(8, 1, 1, {});
    bmp.pixels = {0x0F, 0, 0, 0};
    expect_shown(show(make_bmp(bmp)),
                 screen_of(8, 1, [](int32_t x, int32_t) { return x < 4 ? 0 : 15; }));
    struct stat status {};
    ASSERT_EQ(stat(path("out.4pl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.bmp", "out.4pl", "shot.png"}));
}

// A failed export restores the mode and reports under the plane image file's name;
// the key wait does not happen, and whatever was there before stays as it was.
TEST_F(Picshow, ReportsAFailedExport) {
    BmpFile bmp = bitmap_of(8, 1, 1, {});
    bmp.pixels = {0xFF, 0, 0, 0};
    write_file(path("in.bmp"), make_bmp(bmp));
    mkdir(path("folder").c_str(), 0755);
    const Bytes earlier(1000, 0x42);
    write_file(path("locked.4pl"), earlier);
    chmod(path("locked.4pl").c_str(), 0444);
    const std::vector<std::string> ordinary = as_ordinary_user();
    struct Case {
        const char* name;
        std::string target;
        std::string error;
        bool held_to_permissions;  // run as an ordinary user, root's power taken away
    };
    const Case cases[] = {
        {"missing directory", path("none/out.4pl"), "No such file or directory", false},
        {"an empty name", "", "No such file or directory", false},
        {"parent is a file", path("in.bmp/out.4pl"), "Not a directory", false},
        {"target is a directory", path("folder"), "Is a directory", false},
        {"target is a directory, named with a slash", path("folder") + "/", "Is a directory",
         false},
        {"full device", "/dev/full", "No space left on device", false},
        // Replacing the file by a rename must not get round its permissions.
        {"read-only file", path("locked.4pl"), "Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {path("in.bmp"), c.target};
        std::string program = picshow_path();
        if (c.held_to_permissions && !ordinary.empty()) {
            if (ordinary == std::vector<std::string>{"unavailable"}) {
                continue;  // root, and no user namespace to take its power away
            }
            args.insert(args.begin(), picshow_path());
            args.insert(args.begin(), ordinary.begin(), ordinary.end());
            program = "/usr/bin/unshare";
        }
        const RunResult r = run_program(program, args, {{"PC1512_SCREENSHOT", path("shot.png")}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.target + ": " + c.error + "\n");
        EXPECT_FALSE(file_exists(path("shot.png"))) << "no key wait";
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"folder", "in.bmp", "locked.4pl"}));
        EXPECT_EQ(list_dir(path("folder")), std::vector<std::string>{});
        EXPECT_EQ(read_file(path("locked.4pl")), earlier);
    }
}

// An export that names the bitmap itself, however spelled, is refused before the
// mode switch, and both names are left as they were.
TEST_F(Picshow, NeverExportsOverTheBitmap) {
    BmpFile bmp = bitmap_of(8, 1, 1, {});
    bmp.pixels = {0xFF, 0, 0, 0};
    const Bytes bitmap = make_bmp(bmp);
    write_file(path("in.bmp"), bitmap);
    mkdir(path("sub").c_str(), 0755);
    ASSERT_EQ(link(path("in.bmp").c_str(), path("hard.bmp").c_str()), 0);
    ASSERT_EQ(symlink("../in.bmp", path("sub/soft.4pl").c_str()), 0);
    const std::vector<std::string> exports = {path("in.bmp"), dir + "/sub/../in.bmp",
                                              path("hard.bmp"), path("sub/soft.4pl")};
    for (const std::string& target : exports) {
        SCOPED_TRACE(target);
        const RunResult r = run_program(picshow_path(), {path("in.bmp"), target},
                                        {{"PC1512_SCREENSHOT", path("shot.png")}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, target + ": would overwrite the bitmap\n");
        EXPECT_FALSE(file_exists(path("shot.png"))) << "no key wait";
        EXPECT_EQ(read_file(path("in.bmp")), bitmap);
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"hard.bmp", "in.bmp", "sub"}));
        EXPECT_EQ(list_dir(path("sub")), std::vector<std::string>{"soft.4pl"});
        struct stat status {};
        EXPECT_EQ(lstat(path("sub/soft.4pl").c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
    }
}

// What picshow exports, scrshow shows again: the same screen but for the last eight
// pixels of line 199, which the plane image does not hold.
TEST_F(Picshow, ScrshowShowsTheExportedScreen) {
    const auto index = [](int32_t x, int32_t y) { return (x * 7 / 5 + y * 3) % 16; };
    BmpFile bmp = bitmap_of(columns, lines, 8, make_palette(test_colours));
    bmp.pixels = pack_rows(8, columns, lines, index);
    const RunResult r = show(make_bmp(bmp));
    ASSERT_EQ(r.status, 0);
    const Screenshot shown = read_screenshot(path("shot.png"));
    ASSERT_TRUE(shown.ok);
    const RunResult again =
        run_program(scrshow_path(), {path("out.4pl")}, {{"PC1512_SCREENSHOT", path("again.png")}});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "");
    const Screenshot reshown = read_screenshot(path("again.png"));
    ASSERT_TRUE(reshown.ok);
    Bytes expected = shown.pixels;
    int lost = 0;
    for (int x = 632; x < columns; ++x) {
        lost += expected[size_t(lines - 1) * columns + size_t(x)] != 0;
        expected[size_t(lines - 1) * columns + size_t(x)] = 0;
    }
    EXPECT_GT(lost, 0) << "the picture reaches the end of line 199";
    expect_screen(reshown.pixels, expected, "scrshow's screen");
    EXPECT_EQ(reshown.palette, shown.palette);
}

}  // namespace
