// The screenshot at the monitor's 4:3 shape (PC1512_SCREENSHOT_SIZE): each picture
// pixel checked against the 640 × 200 screenshot of the same run, through the part of
// the screen its footprint covers, so that every screen line lands on its own rows;
// and the sizes that are refused before anything is shown.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

struct RgbImage {
    bool ok = false;
    uint32_t width = 0, height = 0;
    bool has_phys = false;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
};

// Reads an 8-bit RGB PNG from `file`; anything else leaves `image` not ok.
void read_rgb(std::FILE* file, RgbImage* image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *image = RgbImage{};
        return;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    image->has_phys = png_get_valid(png, info, PNG_INFO_pHYs) != 0;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
        std::vector<png_byte> row(size_t(image->width) * 3);
        for (uint32_t y = 0; y < image->height; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (uint32_t x = 0; x < image->width; ++x) {
                image->pixels.push_back(uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 |
                                        row[x * 3 + 2]);
            }
        }
        png_read_end(png, nullptr);
        image->ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

RgbImage read_rgb_png(const std::string& path) {
    RgbImage image;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        read_rgb(file, &image);
        std::fclose(file);
    }
    return image;
}

// Stripes one line high in colours that change from each line to the next, crossed
// by columns of 1 to 7 pixels: a line or column landing one off shows.
int stripes(int32_t x, int32_t y) {
    return (y * 5 + x / (1 + x % 7)) % 16;
}

// The part of `screen` screen pixels that picture pixel `j` of `count` covers.
struct Footprint {
    double start, end;
};

Footprint footprint(int j, int count, int screen) {
    return {double(j) * screen / count, double(j + 1) * screen / count};
}

// How much of screen pixel `k` the footprint covers, as a share of the footprint.
double share(const Footprint& f, int k) {
    const double covered = std::min(f.end, k + 1.0) - std::max(f.start, double(k));
    return covered > 0 ? covered / (f.end - f.start) : 0;
}

// Checks every pixel of `picture` against the 640 × 200 `screen` (0xRRGGBB per pixel).
// Where a picture pixel's footprint spans at most two screen pixels each way (a
// picture at least the screen's size), it is their mix by the area each covers, to
// one or two levels of rounding; smaller pictures sample within the footprint, so
// each component lies between those of the screen pixels it covers.
void expect_picture_of(const RgbImage& picture, const std::vector<uint32_t>& screen) {
    const int width = int(picture.width), height = int(picture.height);
    const bool mixes = width >= columns && height >= lines;
    for (int r = 0; r < height; ++r) {
        const Footprint down = footprint(r, height, lines);
        for (int c = 0; c < width; ++c) {
            const Footprint across = footprint(c, width, columns);
            const uint32_t got = picture.pixels[size_t(r) * size_t(width) + size_t(c)];
            const int first_line = int(down.start),
                      last_line = std::min(int(std::ceil(down.end)), lines) - 1;
            const int first_column = int(across.start);
            const int last_column = std::min(int(std::ceil(across.end)), columns) - 1;
            for (int shift = 0; shift < 24; shift += 8) {
                double expected = 0;
                int low = 255, high = 0;
                for (int y = first_line; y <= last_line; ++y) {
                    for (int x = first_column; x <= last_column; ++x) {
                        const int level =
                            int(screen[size_t(y) * columns + size_t(x)] >> shift & 0xFF);
                        expected += level * share(down, y) * share(across, x);
                        low = std::min(low, level);
                        high = std::max(high, level);
                    }
                }
                const int level = int(got >> shift & 0xFF);
                const bool right =
                    mixes ? std::abs(level - expected) <= 2 : level >= low && level <= high;
                if (!right) {
                    ADD_FAILURE() << width << "x" << height << ": picture pixel (" << c << ", " << r
                                  << ") has " << level << " in bits " << shift << "-" << shift + 7
                                  << ", not "
                                  << (mixes ? std::to_string(expected)
                                            : std::to_string(low) + " to " + std::to_string(high))
                                  << " from screen lines " << first_line << "-" << last_line
                                  << ", columns " << first_column << "-" << last_column;
                    return;
                }
            }
        }
    }
}

class ScreenshotSize : public TempDirTest {
protected:
    // Runs picshow on the stripes with a screenshot, at `size` unless it is empty.
    RunResult shoot(const std::string& size, const std::string& shot,
                    const std::vector<std::string>& args) {
        return run_program(picshow_path(), args,
                           {{"PC1512_SCREENSHOT", shot}, {"PC1512_SCREENSHOT_SIZE", size}});
    }
};

}  // namespace

TEST_F(ScreenshotSize, EachScreenLineLandsOnItsOwnRowsAtTheMonitorsShape) {
    write_file(path("stripes.bmp"),
               make_packed_bmp(4, columns, lines, colour_number_table(), stripes));
    const RunResult plain = shoot("", path("plain.png"), {path("stripes.bmp")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Screenshot base = read_screenshot(path("plain.png"));
    ASSERT_TRUE(base.ok);
    ASSERT_EQ(base.width, uint32_t(columns));
    ASSERT_EQ(base.height, uint32_t(lines));
    std::vector<uint32_t> screen;
    for (uint8_t index : base.pixels) {
        screen.push_back(base.palette.at(index));
    }
    const std::vector<uint32_t> table = colour_number_table();
    for (size_t i = 0; i < screen.size(); ++i) {
        ASSERT_EQ(screen[i],
                  rgbi[threshold_colour(
                      table[size_t(stripes(int32_t(i % columns), int32_t(i / columns)))], 4)])
            << "pixel " << i;
    }

    // The window's opening size and its small one, a wide window's picture (rounded
    // down as the window rounds it), and thumbnails smaller than the screen.
    for (const char* size : {"960x720", "640x480", "1333x1000", "1280x960", "320x240", "160x120"}) {
        SCOPED_TRACE(size);
        const std::string shot = path(std::string(size) + ".png");
        const RunResult r = shoot(size, shot, {path("stripes.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
        const RgbImage picture = read_rgb_png(shot);
        ASSERT_TRUE(picture.ok) << "not an 8-bit RGB PNG";
        EXPECT_EQ(std::to_string(picture.width) + "x" + std::to_string(picture.height), size);
        EXPECT_FALSE(picture.has_phys) << "the picture's pixels are square";
        expect_picture_of(picture, screen);
    }
}

TEST_F(ScreenshotSize, OtherShapesAndSizesAreRefusedBeforeAnythingIsShown) {
    const char* const refused[] = {
        "800x800",  "960x721",   "720x960",   "0x0",         "960x0",         "156x117",
        "4x3",      "3841x2880", "7680x5760", "99999x99999", "999999x750000", "960X720",
        "960x720x", " 960x720",  "+960x720",  "-960x-720",   "960*720",       "x720",
        "960x",     "abc",       "960x720\n",
    };
    write_file(path("stripes.bmp"),
               make_packed_bmp(4, columns, lines, colour_number_table(), stripes));
    // The largest size is still taken; a pixel wider, 4:3 as the window rounds it, is not.
    const RunResult largest = shoot("3840x2880", path("largest.png"), {path("stripes.bmp")});
    EXPECT_EQ(largest.status, 0) << largest.err;
    const RgbImage picture = read_rgb_png(path("largest.png"));
    EXPECT_EQ(picture.width, 3840u);
    EXPECT_EQ(picture.height, 2880u);
    for (const char* size : refused) {
        SCOPED_TRACE(size);
        // A value with a newline is quoted, so that the message stays one line.
        const std::string shown = std::string(size) == "960x720\n"
                                      ? std::string("'960x720'$'\\n'")
                                      : std::string("\"") + size + "\"";
        const std::string message =
            "PC1512_SCREENSHOT_SIZE: " + shown +
            " is not a 4:3 size from 160x120 to 3840x2880, such as 960x720\n";
        // Without arguments too: the setting is read before the syntax is checked,
        // and so before any mode switch.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{path("stripes.bmp"), path("out.4pl")},
              std::vector<std::string>{}}) {
            const RunResult r = shoot(size, path("shot.png"), args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, message);
        }
        EXPECT_FALSE(file_exists(path("shot.png")));
        EXPECT_FALSE(file_exists(path("out.4pl")));
    }
}
