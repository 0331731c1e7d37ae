// Flat colours over the whole RGB cube, each a picture of one colour prepared by
// picprep as a user would, in one batch: seen from afar the eye averages the dots of
// a patch in linear light, and that average must be the patch's colour. Where the
// monitor's colours can mix it, within 2.5 CIEDE2000; where they cannot, no farther
// than the error diffusion alone leaves it, give or take 1.0. A neutral grey is
// never dots of one hue on black and white.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "picprep/eye_model.h"
#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;
constexpr int levels[] = {0, 40, 80, 128, 192, 255};

using Linear = std::array<double, 3>;

double linear_of(int component) {
    const double v = component / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Linear linear_of_rgb(uint32_t rgb) {
    return {linear_of(int(rgb >> 16 & 0xFF)), linear_of(int(rgb >> 8 & 0xFF)),
            linear_of(int(rgb & 0xFF))};
}

// CIELAB (D65) of linear-light sRGB, white (1, 1, 1) at L* 100.
std::array<double, 3> lab_of(const Linear& c) {
    const double x = (0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2]) / 0.95047;
    const double y = 0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2];
    const double z = (0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2]) / 1.08883;
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
    };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double difference(const Linear& a, const Linear& b) {
    const std::array<double, 3> la = lab_of(a), lb = lab_of(b);
    return ciede2000(la.data(), lb.data());
}

// Whether `c` is a mixture of the allowed monitor colours: inside one of the
// tetrahedra their linear-light colours span.
bool mixable(const Linear& c, uint16_t allowed) {
    std::vector<Linear> corners;
    for (int k = 0; k < 16; ++k) {
        if (allowed >> k & 1) {
            corners.push_back(linear_of_rgb(rgbi[k]));
        }
    }
    const auto det = [](const Linear& a, const Linear& b, const Linear& d) {
        return a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
               a[2] * (b[0] * d[1] - b[1] * d[0]);
    };
    const size_t n = corners.size();
    for (size_t i = 0; i < n; ++i) {
        const auto from = [&](const Linear& p) {
            return Linear{p[0] - corners[i][0], p[1] - corners[i][1], p[2] - corners[i][2]};
        };
        const Linear p = from(c);
        for (size_t j = i + 1; j < n; ++j) {
            for (size_t k = j + 1; k < n; ++k) {
                for (size_t l = k + 1; l < n; ++l) {
                    const Linear a = from(corners[j]), b = from(corners[k]), d = from(corners[l]);
                    const double whole = det(a, b, d);
                    if (std::abs(whole) < 1e-9) {
                        continue;
                    }
                    const double u = det(p, b, d) / whole, v = det(a, p, d) / whole,
                                 w = det(a, b, p) / whole;
                    if (u >= -1e-9 && v >= -1e-9 && w >= -1e-9 && u + v + w <= 1 + 1e-9) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// The colour numbers of picprep's 4-bit BMP: each palette entry read through the
// thresholds picshow applies, the rows bottom up.
Bytes screen_of_bitmap(const Bytes& file) {
    Bytes screen(size_t(columns) * lines, 0);
    const auto word = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    if (file.size() < 54) {
        return screen;
    }
    const size_t pixels = word(10), table = 14 + word(14);
    if (file.size() < pixels + size_t(columns / 2) * lines || pixels < table) {
        return screen;
    }
    std::vector<int> shown((pixels - table) / 4);
    for (size_t k = 0; k < shown.size(); ++k) {
        shown[k] = threshold_colour(word(table + 4 * k) & 0xFFFFFF, 4);
    }
    for (int y = 0; y < lines; ++y) {
        const uint8_t* row = &file[pixels + size_t(lines - 1 - y) * (columns / 2)];
        for (int x = 0; x < columns; ++x) {
            const size_t index = (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
            screen[size_t(y) * columns + size_t(x)] =
                uint8_t(index < shown.size() ? shown[index] : 0);
        }
    }
    return screen;
}

struct Seen {
    Linear mean{};
    double share[16] = {};  // of the pixels in each colour
};

// The screen averaged in linear light; the plane image file's last eight pixels,
// which it does not hold, are left out of both outputs alike.
Seen seen_of(const Bytes& screen) {
    Seen s;
    const size_t counted = screen.size() - 8;
    for (size_t i = 0; i < counted; ++i) {
        const Linear c = linear_of_rgb(rgbi[screen[i] & 15]);
        for (int k = 0; k < 3; ++k) {
            s.mean[size_t(k)] += c[size_t(k)] / double(counted);
        }
        s.share[screen[i] & 15] += 1.0 / double(counted);
    }
    return s;
}

// A dot of a colour away from the greys: its hue, the colours that differ only in
// intensity counted as one.
int hue_of(int colour) {
    return (colour & 7) == 0 || (colour & 7) == 7 ? -1 : colour & 7;
}

class FlatColours : public TempDirTest {
protected:
    // Writes one PPM a colour into in/, named after its components.
    void make_patches() {
        ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
        for (int r : levels) {
            for (int g : levels) {
                for (int b : levels) {
                    std::string ppm = "P6 64 48 255\n";
                    for (int i = 0; i < 64 * 48; ++i) {
                        ppm += {char(r), char(g), char(b)};
                    }
                    write_file(path("in/" + name_of(r, g, b) + ".ppm"),
                               Bytes(ppm.begin(), ppm.end()));
                    patches.push_back({r, g, b});
                }
            }
        }
    }

    static std::string name_of(int r, int g, int b) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d-%03d-%03d", r, g, b);
        return name;
    }

    // Every patch through one picprep batch into `out`.
    void prepare(const std::string& format, const std::string& out,
                 const std::vector<std::string>& options) {
        ASSERT_EQ(mkdir(path(out).c_str(), 0755), 0);
        std::vector<std::string> args = {"--out-dir", path(out), "--format", format};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::array<int, 3>& p : patches) {
            args.push_back(path("in/" + name_of(p[0], p[1], p[2]) + ".ppm"));
        }
        const RunResult r = run_program(PICPREP_PATH, args, {});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    Seen seen_in(const std::string& out, const std::array<int, 3>& p, const std::string& format) {
        const Bytes file = read_file(path(out + "/" + name_of(p[0], p[1], p[2]) + "." + format));
        return seen_of(format == "bmp" ? screen_of_bitmap(file) : colours_from_planes(file));
    }

    std::vector<std::array<int, 3>> patches;
};

TEST_F(FlatColours, KeepTheirColourSeenFromAfar) {
    make_patches();
    struct Output {
        const char* format;
        uint16_t colours;
    };
    for (const Output o : {Output{"bmp", 0xFEFF}, Output{"4pl", 0xFFFF}}) {
        SCOPED_TRACE(o.format);
        const std::string searched = std::string(o.format) + "-searched";
        const std::string diffused = std::string(o.format) + "-diffused";
        prepare(o.format, searched, {});
        prepare(o.format, diffused, {"--passes", "0"});
        int off = 0;
        for (const std::array<int, 3>& p : patches) {
            const Linear want = {linear_of(p[0]), linear_of(p[1]), linear_of(p[2])};
            const Seen s = seen_in(searched, p, o.format);
            const double away = difference(s.mean, want);
            const double diffusion_away = difference(seen_in(diffused, p, o.format).mean, want);
            const bool can_mix = mixable(want, o.colours);
            const double limit = can_mix ? 2.5 : diffusion_away + 1.0;
            off += away > limit;
            EXPECT_LE(away, limit) << name_of(p[0], p[1], p[2]) << (can_mix ? "" : ", unmixable")
                                   << ", the diffusion alone " << diffusion_away;
            if (p[0] == p[1] && p[1] == p[2]) {
                // The dots off the greys come in more than one hue, or hardly at all.
                double hues[8] = {}, coloured = 0, most = 0;
                for (int c = 0; c < 16; ++c) {
                    if (hue_of(c) >= 0) {
                        hues[hue_of(c)] += s.share[c];
                        coloured += s.share[c];
                        most = std::max(most, hues[hue_of(c)]);
                    }
                }
                EXPECT_TRUE(coloured < 0.01 || most < 0.75 * coloured)
                    << name_of(p[0], p[1], p[2]) << ": " << coloured << " coloured dots, " << most
                    << " of one hue";
            }
        }
        EXPECT_EQ(off, 0) << "of " << patches.size();
    }
}

}  // namespace
