// A second measure of how close a screen comes to its picture, written apart from
// picprep's eye model so that neither can flatter the other: S-CIELAB (Zhang and
// Wandell's opponent channels and sums of Gaussians, then CIEDE2000) with its own
// reading of the plane image file, its own picture of the monitor's 4:3 shape (each
// of the 480 sample rows the exact share of the 200 screen lines it covers), its own
// blurs (a Gaussian of a few samples integrated over each sample, a wider one as a
// cascade of four running sums, edges mirrored) and its own colour difference.
// Prints one line per screen: its name and the mean difference at 28.3, 20 and 40
// screen columns per degree.
//
//   second_judge ORIGINAL.ppm SCREEN.4pl...
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double distances[] = {28.3, 20, 40};
constexpr int width = 640;
constexpr int height = 480;
constexpr int screen_columns = 640;
constexpr int screen_lines = 200;
constexpr size_t plane_bytes = 16191;
constexpr double pi = 3.14159265358979323846;

// The monitor's sixteen colours, sRGB.
constexpr unsigned monitor[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Zhang and Wandell's channels (light and dark, red and green, blue and yellow) from
// CIE XYZ, and each channel's Gaussians: weight, spread in degrees.
constexpr double opponent_of_xyz[3][3] = {
    {0.279, 0.720, -0.107}, {-0.449, 0.290, -0.077}, {0.086, -0.590, 0.501}};
struct Term {
    double weight, spread;
};
const std::vector<Term> channel_terms[3] = {
    {{1.00327, 0.0500}, {0.114416, 0.2250}, {-0.117686, 7.0000}},
    {{0.616725, 0.0685}, {0.383275, 0.8260}},
    {{0.567885, 0.0920}, {0.432115, 0.6451}},
};

using Plane = std::vector<double>;  // width × height, row by row
using Picture = std::array<Plane, 3>;

double decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::vector<unsigned char> slurp(const char* name) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(name, "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(f);
    }
    return bytes;
}

// The original: a binary PPM, 8 or 16 bits, 640 × 480, in linear-light RGB.
bool read_original(const char* name, Picture* rgb) {
    const std::vector<unsigned char> bytes = slurp(name);
    const std::string head(bytes.begin(), bytes.begin() + (bytes.size() < 40 ? bytes.size() : 40));
    int w = 0, h = 0, top = 0, used = 0;
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &top, &used) != 3 || w != width ||
        h != height || top < 1 || top > 65535) {
        return false;
    }
    const size_t size = top > 255 ? 2 : 1, start = size_t(used) + 1;
    if (bytes.size() < start + size_t(width) * height * 3 * size) {
        return false;
    }
    for (auto& plane : *rgb) {
        plane.assign(size_t(width) * height, 0);
    }
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        for (int c = 0; c < 3; ++c) {
            const unsigned char* at = &bytes[start + (i * 3 + size_t(c)) * size];
            const int v = size == 2 ? at[0] << 8 | at[1] : at[0];
            (*rgb)[size_t(c)][i] = decode(double(v) / top);
        }
    }
    return true;
}

// A plane image file's 640 × 200 colour numbers: plane k (blue, green, red, intensity)
// holds bit k, even lines from byte 0, odd lines from byte 0x2000, 80 bytes a line.
bool read_screen(const char* name, std::vector<int>* colours) {
    const std::vector<unsigned char> bytes = slurp(name);
    if (bytes.size() != 4 * plane_bytes) {
        return false;
    }
    colours->assign(size_t(screen_columns) * screen_lines, 0);
    for (int y = 0; y < screen_lines; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            const size_t at = size_t(y % 2) * 0x2000 + size_t(y / 2) * 80 + size_t(x / 8);
            int colour = 0;
            for (int k = 0; k < 4 && at < plane_bytes; ++k) {
                colour |= (bytes[size_t(k) * plane_bytes + at] >> (7 - x % 8) & 1) << k;
            }
            (*colours)[size_t(y) * screen_columns + size_t(x)] = colour;
        }
    }
    return true;
}

// The screen as the monitor shows it at 4:3: sample row r spans screen lines r / 2.4
// to (r + 1) / 2.4 and mixes them in linear light by how much of each it covers.
Picture shown(const std::vector<int>& colours) {
    Picture rgb;
    for (auto& plane : rgb) {
        plane.assign(size_t(width) * height, 0);
    }
    const double lines_per_row = double(screen_lines) / height;
    for (int r = 0; r < height; ++r) {
        const double from = r * lines_per_row, to = (r + 1) * lines_per_row;
        for (int line = int(from); line < screen_lines && line < to; ++line) {
            const double share =
                (std::fmin(to, line + 1.0) - std::fmax(from, double(line))) / lines_per_row;
            for (int x = 0; x < width; ++x) {
                const unsigned c = monitor[colours[size_t(line) * screen_columns + size_t(x)]];
                for (int k = 0; k < 3; ++k) {
                    rgb[size_t(k)][size_t(r) * width + size_t(x)] +=
                        share * decode(double(c >> (16 - 8 * k) & 0xFF) / 255);
                }
            }
        }
    }
    return rgb;
}

// Index `i` mirrored back into 0 .. n - 1 (the edge sample not repeated).
int mirrored(int i, int n) {
    if (n == 1) {
        return 0;
    }
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) {
        i += period;
    }
    return i < n ? i : period - i;
}

// One line (`n` samples `step` apart) blurred by a normalised Gaussian exp(-x² / s²):
// narrow ones by weights integrated over each sample's width, wide ones by four
// running sums of box widths chosen to give the Gaussian's variance.
void blur_line(double* line, int n, size_t step, double s) {
    std::vector<double> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        in[size_t(i)] = line[size_t(i) * step];
    }
    const double sigma = s / std::sqrt(2.0);
    if (sigma < 6) {
        const int reach = int(std::ceil(4 * sigma)) + 1;
        std::vector<double> weights(size_t(2 * reach + 1));
        double total = 0;
        for (int k = -reach; k <= reach; ++k) {
            weights[size_t(k + reach)] = std::erf((k + 0.5) / s) - std::erf((k - 0.5) / s);
            total += weights[size_t(k + reach)];
        }
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                sum += weights[size_t(k + reach)] * in[size_t(mirrored(i + k, n))];
            }
            out[size_t(i)] = sum / total;
        }
    } else {
        // Boxes of widths `narrow` and narrow + 2, `narrow_count` of the first (Kovesi).
        constexpr int boxes = 4;
        const double ideal = std::sqrt(12 * sigma * sigma / boxes + 1);
        int narrow = int(std::floor(ideal));
        narrow -= narrow % 2 == 0;
        const int narrow_count = int(std::lround(
            (12 * sigma * sigma - boxes * narrow * narrow - 4.0 * boxes * narrow - 3.0 * boxes) /
            (-4.0 * narrow - 4)));
        for (int b = 0; b < boxes; ++b) {
            const int r = ((b < narrow_count ? narrow : narrow + 2) - 1) / 2;
            double sum = 0;
            for (int k = -r; k <= r; ++k) {
                sum += in[size_t(mirrored(k, n))];
            }
            for (int i = 0; i < n; ++i) {
                out[size_t(i)] = sum / (2 * r + 1);
                sum += in[size_t(mirrored(i + r + 1, n))] - in[size_t(mirrored(i - r, n))];
            }
            in.swap(out);
        }
        out.swap(in);
    }
    for (int i = 0; i < n; ++i) {
        line[size_t(i) * step] = out[size_t(i)];
    }
}

void blur_plane(Plane& plane, double s) {
    for (int y = 0; y < height; ++y) {
        blur_line(&plane[size_t(y) * width], width, 1, s);
    }
    for (int x = 0; x < width; ++x) {
        blur_line(&plane[size_t(x)], height, width, s);
    }
}

void solve3(const double m[3][3], double inverse[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    inverse[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inverse[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inverse[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// The picture as the eye sees it at `cpd` columns per degree, in CIELAB (D65).
Picture seen_lab(const Picture& rgb, double cpd) {
    constexpr double xyz_of_rgb[3][3] = {
        {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    Picture o;
    for (int c = 0; c < 3; ++c) {
        o[size_t(c)].assign(size_t(width) * height, 0);
    }
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        double xyz[3];
        for (int r = 0; r < 3; ++r) {
            xyz[r] = xyz_of_rgb[r][0] * rgb[0][i] + xyz_of_rgb[r][1] * rgb[1][i] +
                     xyz_of_rgb[r][2] * rgb[2][i];
        }
        for (int c = 0; c < 3; ++c) {
            o[size_t(c)][i] = opponent_of_xyz[c][0] * xyz[0] + opponent_of_xyz[c][1] * xyz[1] +
                              opponent_of_xyz[c][2] * xyz[2];
        }
    }
    for (int c = 0; c < 3; ++c) {
        Plane sum(size_t(width) * height, 0);
        for (const Term& t : channel_terms[c]) {
            Plane part = o[size_t(c)];
            blur_plane(part, t.spread * cpd * width / screen_columns);
            for (size_t i = 0; i < sum.size(); ++i) {
                sum[i] += t.weight * part[i];
            }
        }
        o[size_t(c)].swap(sum);
    }
    double xyz_of_opponent[3][3];
    solve3(opponent_of_xyz, xyz_of_opponent);
    const double white[3] = {0.95047, 1.0, 1.08883};
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    Picture lab;
    for (auto& plane : lab) {
        plane.assign(size_t(width) * height, 0);
    }
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        double fxyz[3];
        for (int r = 0; r < 3; ++r) {
            fxyz[r] = f((xyz_of_opponent[r][0] * o[0][i] + xyz_of_opponent[r][1] * o[1][i] +
                         xyz_of_opponent[r][2] * o[2][i]) /
                        white[r]);
        }
        lab[0][i] = 116 * fxyz[1] - 16;
        lab[1][i] = 500 * (fxyz[0] - fxyz[1]);
        lab[2][i] = 200 * (fxyz[1] - fxyz[2]);
    }
    return lab;
}

// CIEDE2000 (Sharma, Wu and Dalal's formulation).
double delta_e00(double l1, double a1, double b1, double l2, double a2, double b2) {
    const double rad = pi / 180;
    const double c_bar = (std::sqrt(a1 * a1 + b1 * b1) + std::sqrt(a2 * a2 + b2 * b2)) / 2;
    const double c7 = std::pow(c_bar, 7);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + 6103515625.0)));
    const double ap1 = a1 * (1 + g), ap2 = a2 * (1 + g);
    const double cp1 = std::sqrt(ap1 * ap1 + b1 * b1), cp2 = std::sqrt(ap2 * ap2 + b2 * b2);
    const auto angle = [&](double b, double a) {
        if (a == 0 && b == 0) {
            return 0.0;
        }
        double h = std::atan2(b, a) / rad;
        return h < 0 ? h + 360 : h;
    };
    const double hp1 = angle(b1, ap1), hp2 = angle(b2, ap2);
    double dhp = 0;
    if (cp1 * cp2 != 0) {
        dhp = hp2 - hp1;
        dhp += dhp > 180 ? -360 : dhp < -180 ? 360 : 0;
    }
    const double d_l = l2 - l1, d_c = cp2 - cp1;
    const double d_h = 2 * std::sqrt(cp1 * cp2) * std::sin(dhp / 2 * rad);
    const double l_bar = (l1 + l2) / 2, cp_bar = (cp1 + cp2) / 2;
    double hp_bar = hp1 + hp2;
    if (cp1 * cp2 != 0) {
        if (std::fabs(hp1 - hp2) > 180) {
            hp_bar += hp_bar < 360 ? 360 : -360;
        }
        hp_bar /= 2;
    }
    const double t = 1 - 0.17 * std::cos((hp_bar - 30) * rad) + 0.24 * std::cos(2 * hp_bar * rad) +
                     0.32 * std::cos((3 * hp_bar + 6) * rad) -
                     0.20 * std::cos((4 * hp_bar - 63) * rad);
    const double d_theta = 30 * std::exp(-((hp_bar - 275) / 25) * ((hp_bar - 275) / 25));
    const double cp7 = std::pow(cp_bar, 7);
    const double r_c = 2 * std::sqrt(cp7 / (cp7 + 6103515625.0));
    const double l50 = (l_bar - 50) * (l_bar - 50);
    const double s_l = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    const double s_c = 1 + 0.045 * cp_bar, s_h = 1 + 0.015 * cp_bar * t;
    const double r_t = -std::sin(2 * d_theta * rad) * r_c;
    const double tl = d_l / s_l, tc = d_c / s_c, th = d_h / s_h;
    return std::sqrt(tl * tl + tc * tc + th * th + r_t * tc * th);
}

// Three of Sharma, Wu and Dalal's pairs: a measure that gets them wrong says nothing.
bool difference_checks() {
    const double pairs[][7] = {{50, 2.6772, -79.7751, 50, 0, -82.7485, 2.0425},
                               {50, 2.49, -0.001, 50, -2.49, 0.0011, 7.2195},
                               {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644}};
    for (const auto& p : pairs) {
        if (std::fabs(delta_e00(p[0], p[1], p[2], p[3], p[4], p[5]) - p[6]) > 1e-4) {
            return false;
        }
    }
    return true;
}

double mean_difference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a[0].size(); ++i) {
        sum += delta_e00(a[0][i], a[1][i], a[2][i], b[0][i], b[1][i], b[2][i]);
    }
    return sum / double(a[0].size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: second_judge ORIGINAL.ppm SCREEN.4pl...\n", stderr);
        return 2;
    }
    if (!difference_checks()) {
        std::fputs("second_judge: CIEDE2000 disagrees with its published pairs\n", stderr);
        return 1;
    }
    Picture original;
    if (!read_original(argv[1], &original)) {
        std::fprintf(stderr, "%s: not a 640 x 480 binary PPM\n", argv[1]);
        return 1;
    }
    Picture seen[3];
    for (int d = 0; d < 3; ++d) {
        seen[d] = seen_lab(original, distances[d]);
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<int> colours;
        if (!read_screen(argv[i], &colours)) {
            std::fprintf(stderr, "%s: not a plane image file\n", argv[i]);
            status = 1;
            continue;
        }
        const Picture screen = shown(colours);
        std::printf("%s", argv[i]);
        for (int d = 0; d < 3; ++d) {
            std::printf(" %.4f", mean_difference(seen_lab(screen, distances[d]), seen[d]));
        }
        std::printf("\n");
    }
    return status;
}
