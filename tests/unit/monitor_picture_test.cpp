// The monitor's picture at every size a screenshot may have (the window's and the
// preview's sizes are among them), against a scaling worked out here from the
// footprint of each picture pixel on the 640 × 200 screen: every picture row and
// column takes the one or two screen pixels its footprint covers, mixed by the share
// of each, to within a level.
#include "presentation/monitor_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/colours.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

// Screen pixel `first` and the next share a picture pixel, `part` of `whole` being
// the first's. Picture pixel j of `count` covers [j, j + 1) × screen / count of the
// screen; a footprint wider than a screen pixel (a picture smaller than the screen)
// is one screen pixel wide around its centre. Counted in 1 / (2 × count) of a screen
// pixel, so that every bound is a whole number.
struct Share {
    int first;
    int64_t part, whole;
};

Share share_of(int j, int count, int screen) {
    const int64_t unit = 2 * int64_t(count);
    int64_t start = 2 * int64_t(j) * screen;
    int64_t end = 2 * int64_t(j + 1) * screen;
    if (end - start > unit) {
        start = int64_t(2 * j + 1) * screen - count;
        end = start + unit;
    }
    const int first = int(start / unit);
    const int64_t covered = std::min(end, (first + 1) * unit) - start;
    return {first, covered, end - start};
}

// Lines (or columns) in colours whose every component changes from each to the next
// and the one after: black, yellow, light blue.
constexpr uint8_t sequence[3] = {0, 14, 9};

// Fails unless `got` (0xAARRGGBB) is within a level, in each component, of the mix
// that `share` gives of colour numbers `a` (its first) and `b`.
bool is_mix(uint32_t got, const Share& share, uint8_t a, uint8_t b, std::string* why) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int64_t first = rgbi[a] >> shift & 0xFF, second = rgbi[b] >> shift & 0xFF;
        const int64_t level = got >> shift & 0xFF;
        const int64_t exact = first * share.part + second * (share.whole - share.part);
        if (std::llabs(level * share.whole - exact) >= share.whole) {
            *why = "level " + std::to_string(level) + " in bits " + std::to_string(shift) +
                   ", the mix is " + std::to_string(double(exact) / double(share.whole));
            return false;
        }
    }
    if ((got >> 24) != 0xFF) {
        *why = "not opaque";
        return false;
    }
    return true;
}

// Every 4:3 size a screenshot may be asked for: each width from 160 to 3840 with its
// height rounded down, and each height with its width rounded down.
std::vector<int> all_widths() {
    std::vector<int> widths;
    for (int w = 160; w <= 3840; ++w) {
        widths.push_back(w);
    }
    return widths;
}

std::vector<int> all_heights() {
    std::vector<int> heights;
    for (int h = 120; h <= 2880; ++h) {
        heights.push_back(h);
    }
    return heights;
}

}  // namespace

TEST(MonitorPicture, EveryRowAndColumnSamplesTheScreenPixelsItsFootprintCovers) {
    // Each axis's plan on its own: the first screen pixel and the 256ths it weighs,
    // rounded to the nearest.
    struct Axis {
        const char* name;
        std::vector<int> sizes;
        int screen;
    };
    const Axis axes[] = {{"columns", all_widths(), columns}, {"rows", all_heights(), lines}};
    for (const Axis& axis : axes) {
        SCOPED_TRACE(axis.name);
        int wrong = 0;
        for (int count : axis.sizes) {
            PictureScale scale;
            const bool across = axis.screen == columns;
            plan_picture(&scale, across ? count : 8, across ? 8 : count);
            const std::vector<Tap>& taps = across ? scale.columns : scale.rows;
            ASSERT_EQ(taps.size(), size_t(count));
            for (int j = 0; j < count && wrong < 3; ++j) {
                const Share s = share_of(j, count, axis.screen);
                const int64_t error = int64_t(taps[size_t(j)].weight) * s.whole - 256 * s.part;
                if (taps[size_t(j)].first != s.first || 2 * std::llabs(error) > s.whole) {
                    ++wrong;
                    ADD_FAILURE() << count << " " << axis.name << ": " << j << " takes "
                                  << taps[size_t(j)].weight << "/256 of " << taps[size_t(j)].first
                                  << ", not " << 256.0 * double(s.part) / double(s.whole)
                                  << "/256 of " << s.first;
                }
            }
        }
    }
}

TEST(MonitorPicture, EachRowMixesTheLinesItCoversAtEveryHeight) {
    // Lines in three colours over and over, each line one colour across.
    std::vector<uint8_t> screen(size_t(columns) * lines);
    for (int y = 0; y < lines; ++y) {
        std::fill_n(&screen[size_t(y) * columns], columns, sequence[y % 3]);
    }
    int wrong = 0;
    for (int height : all_heights()) {
        constexpr int width = 4;  // the columns play no part: every line is one colour
        PictureScale scale;
        plan_picture(&scale, width, height);
        std::vector<uint32_t> picture(size_t(width) * size_t(height));
        scale_picture(&scale, screen.data(), picture.data(), width);
        for (int r = 0; r < height && wrong < 3; ++r) {
            const Share s = share_of(r, height, lines);
            const uint8_t a = sequence[s.first % 3];
            const uint8_t b = sequence[std::min(s.first + 1, lines - 1) % 3];
            std::string why;
            if (!is_mix(picture[size_t(r) * width + 1], s, a, b, &why)) {
                ++wrong;
                ADD_FAILURE() << "height " << height << ", row " << r << ": " << why;
            }
        }
    }
}

TEST(MonitorPicture, EachPixelMixesTheScreenPixelsItCovers) {
    // Columns in three colours over and over, crossed by lines in another order, so
    // that each picture pixel mixes up to four different screen pixels.
    std::vector<uint8_t> screen(size_t(columns) * lines);
    auto colour = [](int x, int y) { return x % 3 == 1 ? sequence[y % 3] : sequence[x % 3]; };
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < columns; ++x) {
            screen[size_t(y) * columns + size_t(x)] = colour(x, y);
        }
    }
    struct Size {
        int width, height;
    };
    // The window's small, opening and larger sizes, a wide window's picture as it is
    // rounded, the largest the window makes, thumbnails, and sizes that share no
    // factor with the screen's.
    const Size sizes[] = {{640, 480},   {960, 720},   {1280, 960}, {1333, 1000}, {1400, 1050},
                          {2560, 1920}, {160, 120},   {320, 240},  {641, 480},   {997, 747},
                          {1999, 1499}, {3840, 2880}, {163, 122}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        PictureScale scale;
        plan_picture(&scale, size.width, size.height);
        // Each row written at a stride wider than the picture: the gap stays as it was.
        const size_t stride = size_t(size.width) + 3;
        std::vector<uint32_t> picture(stride * size_t(size.height), 0x12345678u);
        scale_picture(&scale, screen.data(), picture.data(), stride);
        int wrong = 0;
        for (int r = 0; r < size.height && wrong < 3; ++r) {
            const Share down = share_of(r, size.height, lines);
            const int below = std::min(down.first + 1, lines - 1);
            for (int c = 0; c < size.width && wrong < 3; ++c) {
                const Share across = share_of(c, size.width, columns);
                const int right = std::min(across.first + 1, columns - 1);
                // The mix of four, as the share of the area each covers.
                const Share whole{0, across.whole * down.whole, across.whole * down.whole};
                const uint32_t got = picture[size_t(r) * stride + size_t(c)];
                for (int shift = 0; shift < 24; shift += 8) {
                    auto level = [&](int x, int y) {
                        return int64_t(rgbi[colour(x, y)] >> shift & 0xFF);
                    };
                    const int64_t exact =
                        level(across.first, down.first) * across.part * down.part +
                        level(right, down.first) * (across.whole - across.part) * down.part +
                        level(across.first, below) * across.part * (down.whole - down.part) +
                        level(right, below) * (across.whole - across.part) *
                            (down.whole - down.part);
                    const int64_t got_level = got >> shift & 0xFF;
                    // Two mixes one after the other: within a level each.
                    if (std::llabs(got_level * whole.whole - exact) >= 2 * whole.whole) {
                        ++wrong;
                        ADD_FAILURE()
                            << "pixel (" << c << ", " << r << ") has " << got_level << " in bits "
                            << shift << ", the mix is " << double(exact) / double(whole.whole);
                        break;
                    }
                }
            }
            if (picture[size_t(r) * stride + size_t(size.width)] != 0x12345678u) {
                ++wrong;
                ADD_FAILURE() << "row " << r << " is written past the picture's width";
            }
        }
    }
}

TEST(MonitorPicture, TheLargest4By3PictureFitsTheWindow) {
    struct Case {
        int width, height;                  // the window's drawable area
        int picture_width, picture_height;  // the picture in it
    };
    const Case cases[] = {
        {640, 480, 640, 480},     {960, 720, 960, 720},     {1280, 960, 1280, 960},
        {2200, 1000, 1333, 1000}, {1400, 1500, 1400, 1050}, {643, 480, 640, 480},
        {640, 481, 640, 480},     {1001, 1000, 1001, 750},  // the other side rounded down
    };
    for (const Case& c : cases) {
        int width = -1, height = -1;
        fit_picture(c.width, c.height, &width, &height);
        EXPECT_EQ(width, c.picture_width) << c.width << " x " << c.height;
        EXPECT_EQ(height, c.picture_height) << c.width << " x " << c.height;
    }
}
