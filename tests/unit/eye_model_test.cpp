// The eye model and the screen search. The model's colour difference against
// published CIEDE2000 pairs; its verdicts on screens of a made-up photo-like scene
// in the orders anyone agrees with (a dither before nearest colour, the monitor's
// colours before the file colours, the picture's own shape before a squashed one,
// the picture itself at 0); and the search: it lowers the difference at every
// viewing distance, keeps to the colours allowed, and leaves a screen that already
// is its picture alone.
#include "picprep/eye_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "picprep/screen_search.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;
constexpr int seen_width = 640;
constexpr int seen_height = 480;
constexpr uint16_t bitmap_colours = 0xFEFF;  // all but dark grey

// Linear-light RGB of a scene at (u, v), both 0 to 1: a sky brightening towards the
// horizon, an orange sun, green hills shading into brown earth, a red roof.
void scene(double u, double v, float rgb[3]) {
    double r = 0.05 + 0.4 * v, g = 0.1 + 0.5 * v, b = 0.6 + 0.3 * v;
    if (std::hypot(u - 0.75, (v - 0.25) * 0.75) < 0.1) {
        r = 1.0, g = 0.55, b = 0.1;
    }
    const double hill = 0.55 + 0.08 * std::sin(u * 7.0);
    if (v > hill) {
        const double depth = (v - hill) / (1 - hill);
        r = 0.08 + 0.3 * depth, g = 0.3 - 0.2 * depth, b = 0.02;
    }
    if (u > 0.2 && u < 0.4 && v < 0.5 && v > 0.35 + std::abs(u - 0.3)) {
        r = 0.5, g = 0.03, b = 0.02;
    }
    rgb[0] = float(r), rgb[1] = float(g), rgb[2] = float(b);
}

using Scene = std::function<void(double, double, float*)>;

// A scene sampled on a width × height grid (row by row, linear RGB), filling the
// rows from `top` to height - top and black above and below.
std::vector<float> sample(const Scene& s, int width, int height, int top = 0) {
    std::vector<float> out(size_t(width) * size_t(height) * 3, 0.0f);
    for (int y = top; y < height - top; ++y) {
        for (int x = 0; x < width; ++x) {
            s((x + 0.5) / width, (y - top + 0.5) / (height - 2 * top),
              &out[(size_t(y) * size_t(width) + size_t(x)) * 3]);
        }
    }
    return out;
}

// Colour numbers for a 640 × 200 picture against `palette` (linear RGB of each colour
// number, nearest in linear light), with Floyd–Steinberg's diffusion or without.
std::vector<uint8_t> reduce(const std::vector<float>& picture, const float palette[16][3],
                            uint16_t allowed, bool diffuse) {
    std::vector<float> work = picture;
    std::vector<uint8_t> screen(size_t(columns) * lines);
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < columns; ++x) {
            float* p = &work[(size_t(y) * columns + size_t(x)) * 3];
            int best = 0;
            float nearest = 1e30f;
            for (int c = 0; c < 16; ++c) {
                float d = 0;
                for (int k = 0; k < 3; ++k) {
                    d += (p[k] - palette[c][k]) * (p[k] - palette[c][k]);
                }
                if ((allowed >> c & 1) && d < nearest) {
                    nearest = d;
                    best = c;
                }
            }
            screen[size_t(y) * columns + size_t(x)] = uint8_t(best);
            if (!diffuse) {
                continue;
            }
            const auto spread = [&](int dx, int dy, float share) {
                if (x + dx < 0 || x + dx >= columns || y + dy >= lines) {
                    return;
                }
                float* q = &work[(size_t(y + dy) * columns + size_t(x + dx)) * 3];
                for (int k = 0; k < 3; ++k) {
                    q[k] += share * (p[k] - palette[best][k]);
                }
            };
            spread(1, 0, 7 / 16.0f);
            spread(-1, 1, 3 / 16.0f);
            spread(0, 1, 5 / 16.0f);
            spread(1, 1, 1 / 16.0f);
        }
    }
    return screen;
}

struct Palettes {
    float monitor[16][3];
    float file[16][3];  // as a bitmap must hold them: brown is #AA8100 there
};

Palettes palettes() {
    Palettes p;
    for (int c = 0; c < 16; ++c) {
        monitor_linear(c, p.monitor[c]);
        std::copy(p.monitor[c], p.monitor[c] + 3, p.file[c]);
    }
    p.file[6][1] = linear_from_srgb(0x81);
    return p;
}

double difference(const std::vector<uint8_t>& screen, const std::vector<float>& seen_original,
                  double columns_per_degree) {
    const EyeImage original =
        eye_image({seen_width, seen_height, seen_original}, columns_per_degree);
    return eye_difference(
        eye_image(see_screen(screen.data(), seen_width, seen_height), columns_per_degree),
        original);
}

// Pairs from Sharma, Wu and Dalal's CIEDE2000 test data, among them hues on either
// side of 0° and a large difference.
TEST(EyeModel, ColourDifferenceMatchesPublishedPairs) {
    struct Pair {
        double a[3], b[3], expected;
    };
    const Pair pairs[] = {
        {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
        {{50, 0, 0}, {50, -1, 2}, 2.3669},
        {{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
        {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
        {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    };
    for (const Pair& p : pairs) {
        EXPECT_NEAR(ciede2000(p.a, p.b), p.expected, 5e-5);
        EXPECT_NEAR(ciede2000(p.b, p.a), p.expected, 5e-5);
    }
    // White in linear light is CIELAB's white.
    const float white[3] = {1, 1, 1};
    double opponent[3], xyz[3], lab[3];
    opponent_from_linear(white, opponent);
    xyz_from_opponent(opponent, xyz);
    lab_from_xyz(xyz, lab);
    EXPECT_NEAR(lab[0], 100, 1e-4);
    EXPECT_NEAR(lab[1], 0, 1e-4);
    EXPECT_NEAR(lab[2], 0, 1e-4);
}

TEST(EyeModel, OrdersScreensAsTheEyeDoes) {
    const Palettes p = palettes();
    const std::vector<float> fitted = sample(scene, columns, lines);
    const std::vector<float> original = sample(scene, seen_width, seen_height);
    const std::vector<uint8_t> dither = reduce(fitted, p.monitor, bitmap_colours, true);
    const std::vector<uint8_t> nearest = reduce(fitted, p.monitor, bitmap_colours, false);
    const std::vector<uint8_t> file_colours = reduce(fitted, p.file, bitmap_colours, true);

    // A wide scene (16:9) fitted at its shape, with black above and below, against
    // the same squeezed to fill the screen.
    const std::vector<float> wide = sample(scene, seen_width, seen_height, 60);
    const std::vector<uint8_t> at_shape =
        reduce(sample(scene, columns, lines, 25), p.monitor, bitmap_colours, true);

    for (double distance : {20.0, 28.3, 40.0}) {
        SCOPED_TRACE(distance);
        const double d = difference(dither, original, distance);
        EXPECT_LT(d, difference(nearest, original, distance));
        EXPECT_LT(d, difference(file_colours, original, distance));
        EXPECT_LT(difference(at_shape, wide, distance), difference(dither, wide, distance));
        const EyeImage same =
            eye_image(see_fitted(fitted.data(), seen_width, seen_height), distance);
        EXPECT_EQ(eye_difference(same, same), 0.0);
        // Fitted and sampled at 4:3, the picture is all but the original itself.
        EXPECT_LT(eye_difference(same, eye_image({seen_width, seen_height, original}, distance)),
                  0.1 * d);
    }
}

TEST(ScreenSearch, LowersTheDifferenceAtEveryDistance) {
    const Palettes p = palettes();
    const std::vector<float> fitted = sample(scene, columns, lines);
    const std::vector<float> original = sample(scene, seen_width, seen_height);
    const std::vector<uint8_t> start = reduce(fitted, p.monitor, bitmap_colours, true);
    std::vector<uint8_t> screen = start;
    const long changed =
        refine_screen(fitted.data(), screen.data(), bitmap_colours, search_columns_per_degree, 4);
    long differ = 0;
    for (size_t i = 0; i < screen.size(); ++i) {
        differ += screen[i] != start[i];
        ASSERT_NE(screen[i], 8) << "pixel " << i << " took a colour not allowed";
    }
    EXPECT_GT(differ, 1000);
    EXPECT_GE(changed, differ);
    for (double distance : {20.0, 28.3, 40.0}) {
        SCOPED_TRACE(distance);
        EXPECT_LT(difference(screen, original, distance),
                  0.97 * difference(start, original, distance));
    }
}

// A dark grey field: colour 8 is the nearest and the search reaches for it when it is
// allowed, never when it is not. A screen that already shows its picture exactly is
// left as it is, and without a picture or screen nothing is done.
TEST(ScreenSearch, KeepsToTheAllowedColoursAndLeavesAnExactScreen) {
    const Palettes p = palettes();
    const std::vector<float> grey(size_t(columns) * lines * 3, p.monitor[8][0]);
    std::vector<uint8_t> screen(size_t(columns) * lines, 0);
    EXPECT_GT(refine_screen(grey.data(), screen.data(), bitmap_colours, 28.3, 2), 0);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 8), 0);
    std::fill(screen.begin(), screen.end(), 0);
    refine_screen(grey.data(), screen.data(), 0xFFFF, 28.3, 2);
    EXPECT_GT(std::count(screen.begin(), screen.end(), 8), long(screen.size()) / 10);

    const std::vector<float> fitted = sample(scene, columns, lines);
    std::vector<uint8_t> exact = reduce(fitted, p.monitor, bitmap_colours, true);
    std::vector<float> shown(fitted.size());
    for (size_t i = 0; i < exact.size(); ++i) {
        std::copy(p.monitor[exact[i]], p.monitor[exact[i]] + 3, &shown[i * 3]);
    }
    const std::vector<uint8_t> before = exact;
    EXPECT_EQ(refine_screen(shown.data(), exact.data(), bitmap_colours, 28.3, 4), 0);
    EXPECT_EQ(exact, before);
    EXPECT_EQ(refine_screen(nullptr, exact.data(), bitmap_colours, 28.3, 4), 0);
    EXPECT_EQ(refine_screen(shown.data(), nullptr, bitmap_colours, 28.3, 4), 0);
}

}  // namespace
