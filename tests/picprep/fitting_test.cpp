// picprep's fitting, in-process: each 8-bit sRGB level in linear light as the sRGB
// curve defines it, the dark levels on its straight part included, since every mix
// of colours picprep works out is a mix in linear light.
#include "picprep/fitting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Fitting, EverySrgbLevelInLinearLight) {
    for (int level = 0; level < 256; ++level) {
        SCOPED_TRACE(level);
        const double v = level / 255.0;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(linear_of(level), linear, 1e-6 + 1e-5 * linear);
    }
}

}  // namespace
