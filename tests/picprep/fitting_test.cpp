// picprep's fitting, in-process: where each fit puts a picture on the 640 × 200
// screen of pixels 2.4 times as tall as wide, each size rounded to the nearest
// pixel; and each 8-bit sRGB level in linear light as the sRGB curve defines it, the
// dark levels on its straight part included, since every mix of colours picprep
// works out is a mix in linear light.
#include "picprep/fitting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The picture's size on a 4:3 screen of 640 × 480 square pixels, its height then
// counted in screen lines (480 / 200 = 2.4 square pixels each).
TEST(Fitting, EachFitPlacesThePictureRoundedToTheNearestPixel) {
    struct Case {
        int width, height;
        Fit fit;
        int resized_width, resized_height;
        Rectangle on_screen;
    };
    const Case cases[] = {
        // 640 wide: 301 × 640 / 700 = 275.2 square pixels, 114.67 lines.
        {700, 301, Fit::contain, 640, 115, {0, 42, 640, 115}},
        // 480 tall: 301 × 480 / 700 = 206.4 columns.
        {301, 700, Fit::contain, 206, 200, {217, 0, 206, 200}},
        {640, 480, Fit::contain, 640, 200, {0, 0, 640, 200}},
        // A small picture grows: 100 × 480 / 77 = 623.4 columns.
        {100, 77, Fit::contain, 623, 200, {8, 0, 623, 200}},
        // 480 tall, cropped at the sides: 700 × 480 / 301 = 1116.3 columns.
        {700, 301, Fit::cover, 1116, 200, {0, 0, 640, 200}},
        {700, 301, Fit::stretch, 640, 200, {0, 0, 640, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", fit " << int(c.fit));
        const Placement p = place_picture(c.width, c.height, c.fit);
        EXPECT_EQ(p.resized_width, c.resized_width);
        EXPECT_EQ(p.resized_height, c.resized_height);
        EXPECT_EQ(p.on_screen.left, c.on_screen.left);
        EXPECT_EQ(p.on_screen.top, c.on_screen.top);
        EXPECT_EQ(p.on_screen.width, c.on_screen.width);
        EXPECT_EQ(p.on_screen.height, c.on_screen.height);
    }
}

TEST(Fitting, EverySrgbLevelInLinearLight) {
    for (int level = 0; level < 256; ++level) {
        SCOPED_TRACE(level);
        const double v = level / 255.0;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(linear_of(level), linear, 1e-6 + 1e-5 * linear);
    }
}

}  // namespace
