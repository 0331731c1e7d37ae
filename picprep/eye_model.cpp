// S-CIELAB at the monitor's shape: the opponent channels, their blurs, CIELAB and
// CIEDE2000, and the screen and a fitted picture as samples at 4:3.
#include "picprep/eye_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/emulated/pc1512.h"
#include "machine/registers.h"
#include "presentation/monitor_picture.h"

// Zhang and Wandell's blurs: light and dark keeps fine detail (its widest Gaussian,
// of negative weight, takes away part of the slowest changes), the two colour
// channels blur far more.
const EyeBlur eye_blurs[eye_channels] = {
    {3, {{1.00327, 0.0500}, {0.114416, 0.2250}, {-0.117686, 7.0000}}},
    {2, {{0.616725, 0.0685}, {0.383275, 0.8260}, {0, 0}}},
    {2, {{0.567885, 0.0920}, {0.432115, 0.6451}, {0, 0}}},
};

namespace {

constexpr double pi = 3.14159265358979323846;

// Linear sRGB to CIE XYZ (D65).
constexpr double xyz_of_rgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375},
    {0.2126729, 0.7151522, 0.0721750},
    {0.0193339, 0.1191920, 0.9503041},
};

// CIE XYZ to the opponent channels.
constexpr double opponent_of_xyz[3][3] = {
    {0.279, 0.720, -0.107},
    {-0.449, 0.290, -0.077},
    {0.086, -0.590, 0.501},
};

// Wraps the array so that product() and inverse() can return it by value, which a bare C array
// does not allow; m[r][c] is row r, column c.
struct Matrix {
    double m[3][3];
};

// The result applies `b` first and `a` second, so the order of the arguments matters. `p` must
// start at zero because the sums build up in place.
Matrix product(const double a[3][3], const double b[3][3]) {
    Matrix p{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                p.m[r][c] += a[r][k] * b[k][c];
            }
        }
    }
    return p;
}

// Adjugate over determinant, so `a` must have a determinant other than zero; nothing here tests
// for it.
Matrix inverse(const double a[3][3]) {
    Matrix inv{};
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The cofactor of a[c][r], by the cyclic rows and columns around it.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // Taking the neighbouring rows and columns cyclically already gives each cofactor its
            // sign, so no alternating plus and minus is needed.
            inv.m[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    }
    return inv;
}

// Colours go through XYZ first and then to the opponent channels, folded into one matrix to save a
// step per sample. Both matrices may be filled as the program starts, so static initialisers in
// other source files must not depend on them.
const Matrix opponent_of_rgb = product(opponent_of_xyz, xyz_of_rgb);
const Matrix xyz_of_opponent = inverse(opponent_of_xyz);

// `in` and `out` must be different arrays: out[0] is written while in[0] is still needed for the
// other two rows.
void apply(const Matrix& m, const double in[3], double out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2];
    }
}

// The white of linear RGB (1, 1, 1) in XYZ.
double white(int axis) {
    // Taken from the matrix itself rather than from a table of white points, so that linear RGB
    // (1, 1, 1) comes out as ratios of 1, which gives L* 100 and a* and b* 0.
    return xyz_of_rgb[axis][0] + xyz_of_rgb[axis][1] + xyz_of_rgb[axis][2];
}

// The two branches meet at the knee: the cube root of 216/24389 is 6/29, and the line gives (8 +
// 16) / 116, the same. The line also takes t below 0, which can arise since the blurred channels
// need not stand for a real colour.
double lab_curve(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
}

// Must stay equal to the threshold in lab_curve(), or the slope would switch branches at a
// different place from the curve.
constexpr double lab_knee = 216.0 / 24389.0;

// The cube root of t (above 0), to a few parts in a million, by Newton's method from a
// guess off the exponent: the library's cbrt costs more than the rest of the slope,
// and the search asks for three slopes at every pixel.
double cube_root(double t) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    // Dividing the bit pattern by three roughly divides the exponent by three; the added constant
    // makes up for the exponent's bias. This holds only for positive, normal numbers.
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int step = 0; step < 2; ++step) {
        // Newton's step for y³ - t = 0. Each step roughly squares the relative error, so two are
        // enough from a guess this close.
        y -= (y * y * y - t) / (3 * y * y);
    }
    return y;
}

double lab_curve_slope(double t) {
    // Clamping keeps cube_root() away from zero and negative values; below the knee its result is
    // not used, as the slope there is constant, about 7.787. At t = 1 the slope is 1/3.
    const double root = cube_root(std::max(t, lab_knee));
    return t > lab_knee ? 1 / (3 * root * root) : 24389.0 / 27.0 / 116;
}

double degrees(double radians) {
    return radians * 180 / pi;
}

double radians(double degrees) {
    return degrees * pi / 180;
}

// Blurs one plane (row by row) with a normalised Gaussian of `spread` samples, along
// rows then columns. Near an edge the Gaussian is cut at the picture and the rest
// renormalised: the eye averages what is there, no border is invented.
void gaussian_blur(std::vector<float>& plane, int width, int height, double spread) {
    // The Gaussian has no factor of 2 in its exponent, so at three spreads it has fallen to
    // exp(-9), about 0.0001, and the rest is dropped. A spread of 2 gives a reach of 6 and 13
    // weights. The spread must be above 0.
    const int reach = int(std::ceil(3 * spread));
    std::vector<float> kernel(size_t(2 * reach + 1));
    for (int k = -reach; k <= reach; ++k) {
        kernel[size_t(k + reach)] = float(std::exp(-double(k) * k / (spread * spread)));
    }
    std::vector<float> out(plane.size());
    for (int y = 0; y < height; ++y) {
        const float* row = &plane[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) {
            // Limits k so that x + k stays within the row. With a width of 5 and a reach of 3, x =
            // 1 uses k from -1 to 3 and x = 4 uses k from -3 to 0.
            const int from = std::max(-reach, -x), to = std::min(reach, width - 1 - x);
            double sum = 0, weight = 0;
            for (int k = from; k <= to; ++k) {
                sum += double(kernel[size_t(k + reach)]) * row[x + k];
                weight += kernel[size_t(k + reach)];
            }
            out[size_t(y) * size_t(width) + size_t(x)] = float(sum / weight);
        }
    }
    // The columns are summed a whole row at a time, which reads memory in order. The source is
    // `out`, so rows of `plane` can be overwritten while later rows still need their neighbours.
    std::vector<double> sums(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const int from = std::max(-reach, -y), to = std::min(reach, height - 1 - y);
        std::fill(sums.begin(), sums.end(), 0.0);
        double weight = 0;
        for (int k = from; k <= to; ++k) {
            const float w = kernel[size_t(k + reach)];
            const float* row = &out[size_t(y + k) * size_t(width)];
            for (int x = 0; x < width; ++x) {
                sums[size_t(x)] += double(w) * row[x];
            }
            weight += w;
        }
        for (int x = 0; x < width; ++x) {
            plane[size_t(y) * size_t(width) + size_t(x)] = float(sums[size_t(x)] / weight);
        }
    }
}

// A Gaussian much wider than a sample changes nothing at the scale of a few samples:
// it is applied to the plane averaged over cells of `cell` × `cell` samples, and the
// result spread back by bilinear interpolation between the cells' centres.
constexpr double coarse_spread = 12;  // samples: wider Gaussians take the coarse way

void coarse_gaussian_blur(std::vector<float>& plane, int width, int height, double spread) {
    // The spread must be at least 8, or the cell would be 0 and the divisions below would fail;
    // blur_channel() comes here only above coarse_spread. A spread of 40 gives cells of 5 samples
    // and a blur of 8 cells.
    const int cell = int(spread / 8);
    const int cells_x = (width + cell - 1) / cell, cells_y = (height + cell - 1) / cell;
    std::vector<float> coarse(size_t(cells_x) * size_t(cells_y), 0.0f);
    std::vector<int> counts(coarse.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t c = size_t(y / cell) * size_t(cells_x) + size_t(x / cell);
            coarse[c] += plane[size_t(y) * size_t(width) + size_t(x)];
            ++counts[c];
        }
    }
    // Cells on the right and bottom edges may be partly filled, hence a count for each: a width of
    // 10 with cells of 4 gives 4, 4 and 2 samples across.
    for (size_t c = 0; c < coarse.size(); ++c) {
        coarse[c] /= float(counts[c]);
    }
    gaussian_blur(coarse, cells_x, cells_y, spread / cell);
    // Samples outside the outermost cell centres ask for a cell beyond the edge; clamping repeats
    // the edge cell there.
    const auto at = [&](int cx, int cy) {
        cx = std::clamp(cx, 0, cells_x - 1);
        cy = std::clamp(cy, 0, cells_y - 1);
        return coarse[size_t(cy) * size_t(cells_x) + size_t(cx)];
    };
    for (int y = 0; y < height; ++y) {
        const double fy = (y + 0.5) / cell - 0.5;
        // floor() and not a plain cast, since fy can be negative: with cells of 4, y = 0 gives fy
        // = -0.375, so cy = -1 and wy = 0.625. A cast would give cy = 0 and a negative weight.
        const int cy = int(std::floor(fy));
        const float wy = float(fy - cy);
        for (int x = 0; x < width; ++x) {
            const double fx = (x + 0.5) / cell - 0.5;
            const int cx = int(std::floor(fx));
            const float wx = float(fx - cx);
            plane[size_t(y) * size_t(width) + size_t(x)] =
                (1 - wy) * ((1 - wx) * at(cx, cy) + wx * at(cx + 1, cy)) +
                wy * ((1 - wx) * at(cx, cy + 1) + wx * at(cx + 1, cy + 1));
        }
    }
}

// A channel's sum of Gaussians, with spreads in samples.
void blur_channel(std::vector<float>& plane, int width, int height, const EyeBlur& blur,
                  double samples_per_degree) {
    std::vector<float> sum(plane.size(), 0.0f);
    for (int t = 0; t < blur.count; ++t) {
        // Each Gaussian starts from the unblurred plane, because the channel's blur is a sum of
        // separate blurs and not one applied after another.
        std::vector<float> term = plane;
        const double spread = blur.terms[t].spread * samples_per_degree;
        if (spread > coarse_spread) {
            coarse_gaussian_blur(term, width, height, spread);
        } else {
            gaussian_blur(term, width, height, spread);
        }
        const float w = float(blur.terms[t].weight);
        for (size_t i = 0; i < sum.size(); ++i) {
            sum[i] += w * term[i];
        }
    }
    plane.swap(sum);
}

}  // namespace

void opponent_from_linear(const float rgb[3], double opponent[3]) {
    const double in[3] = {rgb[0], rgb[1], rgb[2]};
    apply(opponent_of_rgb, in, opponent);
}

void xyz_from_opponent(const double opponent[3], double xyz[3]) {
    apply(xyz_of_opponent, opponent, xyz);
}

void lab_from_xyz(const double xyz[3], double lab[3]) {
    const double fx = lab_curve(xyz[0] / white(0));
    const double fy = lab_curve(xyz[1] / white(1));
    const double fz = lab_curve(xyz[2] / white(2));
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

// The chain rule applied to lab_from_xyz(): each slope is divided by its white because the curve
// takes the ratio. The zeros are there because L* depends on Y alone, a* on X and Y, and b* on Y
// and Z.
void lab_derivative(const double xyz[3], double derivative[3][3]) {
    const double x = lab_curve_slope(xyz[0] / white(0)) / white(0);
    const double y = lab_curve_slope(xyz[1] / white(1)) / white(1);
    const double z = lab_curve_slope(xyz[2] / white(2)) / white(2);
    const double d[3][3] = {{0, 116 * y, 0}, {500 * x, -500 * y, 0}, {0, 200 * y, -200 * z}};
    std::copy(&d[0][0], &d[0][0] + 9, &derivative[0][0]);
}

double ciede2000(const double lab1[3], const double lab2[3]) {
    const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
    const double c_mean7 = std::pow((c1 + c2) / 2, 7);
    // Stretches a* for colours near grey: g is 0.5 at zero chroma, making a* half as large again,
    // and falls towards 0 for strong colours.
    const double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
    const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
    const auto hue = [](double b, double a) {
        if (a == 0 && b == 0) {
            return 0.0;
        }
        const double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(lab1[2], a1), h2 = hue(lab2[2], a2);
    const bool grey = cp1 * cp2 == 0;

    // The hue difference is taken the short way round the circle: from 350 to 10 degrees is -340,
    // which becomes 20. A grey has no hue, so its difference counts as 0.
    double dh = h2 - h1;
    if (grey) {
        dh = 0;
    } else if (dh > 180) {
        dh -= 360;
    } else if (dh < -180) {
        dh += 360;
    }
    const double d_lightness = lab2[0] - lab1[0];
    const double d_chroma = cp2 - cp1;
    const double d_hue = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));

    const double l_mean = (lab1[0] + lab2[0]) / 2;
    const double c_mean = (cp1 + cp2) / 2;
    // The mean hue must also lie on the short arc: 350 and 20 add up to 370 and give 5, while 10
    // and 340 add up to 350 and give 355. With a grey the sum is kept, since the grey's hue is 0
    // and adds nothing.
    double h_mean = h1 + h2;
    if (!grey) {
        h_mean = std::abs(h1 - h2) <= 180 ? h_mean / 2
                 : h_mean < 360           ? (h_mean + 360) / 2
                                          : (h_mean - 360) / 2;
    }
    const double t =
        1 - 0.17 * std::cos(radians(h_mean - 30)) + 0.24 * std::cos(radians(2 * h_mean)) +
        0.32 * std::cos(radians(3 * h_mean + 6)) - 0.20 * std::cos(radians(4 * h_mean - 63));
    const double rotation = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double c_mean_7 = std::pow(c_mean, 7);
    const double rc = 2 * std::sqrt(c_mean_7 / (c_mean_7 + std::pow(25.0, 7)));
    const double l50 = (l_mean - 50) * (l_mean - 50);
    const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    const double sc = 1 + 0.045 * c_mean;
    const double sh = 1 + 0.015 * c_mean * t;
    // Couples chroma and hue differences for strong colours with a mean hue around 275 degrees;
    // elsewhere `rotation` fades to nothing.
    const double rt = -std::sin(radians(2 * rotation)) * rc;
    const double l = d_lightness / sl, c = d_chroma / sc, h = d_hue / sh;
    // The size of rt stays below 2 (at most 2 × sin 60°), so the cross term cannot outweigh c² +
    // h² and the root is of a number not below 0.
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

float linear_from_srgb(int component) {
    const double v = component / 255.0;
    // Components up to 10 fall on the straight part (10 / 255 is about 0.039), 11 and above on the
    // power curve.
    return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

void monitor_linear(int colour, float rgb[3]) {
    const uint32_t shown = machine_rgb(uint8_t(colour));
    rgb[0] = linear_from_srgb(int(shown >> 16 & 0xFF));
    rgb[1] = linear_from_srgb(int(shown >> 8 & 0xFF));
    rgb[2] = linear_from_srgb(int(shown & 0xFF));
}

namespace {

// Scales 640 × 200 linear-light pixels to `width` × `height` by the monitor's
// footprints, so that the screen and a fitted picture are sampled alike.
SeenPicture see(const float* pixels, int width, int height) {
    PictureScale scale;
    plan_picture(&scale, width, height);
    SeenPicture seen{width, height, std::vector<float>(size_t(width) * size_t(height) * 3)};
    // The width is scaled first, keeping all 200 lines, and the height from that result; `across`
    // is therefore `width` samples by screen_height lines.
    std::vector<float> across(size_t(width) * screen_height * 3);
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Tap t = scale.columns[size_t(x)];
            // A tap's weight, in 256ths, belongs to its first pixel and the rest to the next: 64
            // means a quarter and three quarters. The clamp keeps the last column from reading
            // into the following line.
            const int next = std::min(t.first + 1, screen_width - 1);
            const float w = float(t.weight) / 256;
            for (int c = 0; c < 3; ++c) {
                across[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                    w * pixels[(size_t(y) * screen_width + size_t(t.first)) * 3 + size_t(c)] +
                    (1 - w) * pixels[(size_t(y) * screen_width + size_t(next)) * 3 + size_t(c)];
            }
        }
    }
    for (int r = 0; r < height; ++r) {
        const Tap t = scale.rows[size_t(r)];
        const int next = std::min(t.first + 1, screen_height - 1);
        const float w = float(t.weight) / 256;
        const float* upper = &across[size_t(t.first) * size_t(width) * 3];
        const float* lower = &across[size_t(next) * size_t(width) * 3];
        float* row = &seen.rgb[size_t(r) * size_t(width) * 3];
        for (size_t i = 0; i < size_t(width) * 3; ++i) {
            row[i] = w * upper[i] + (1 - w) * lower[i];
        }
    }
    return seen;
}

}  // namespace

SeenPicture see_screen(const uint8_t* screen, int width, int height) {
    float colours[16][3];
    for (int c = 0; c < 16; ++c) {
        monitor_linear(c, colours[c]);
    }
    std::vector<float> pixels(size_t(screen_width) * screen_height * 3);
    // The table of 16 colours spares a power function at every pixel, and the mask keeps each
    // index within it.
    for (size_t i = 0; i < size_t(screen_width) * screen_height; ++i) {
        std::copy(colours[screen[i] & 15], colours[screen[i] & 15] + 3, &pixels[i * 3]);
    }
    return see(pixels.data(), width, height);
}

SeenPicture see_fitted(const float* picture, int width, int height) {
    return see(picture, width, height);
}

EyeImage eye_image(const SeenPicture& picture, double columns_per_degree) {
    const size_t samples = size_t(picture.width) * size_t(picture.height);
    std::vector<float> planes[eye_channels];
    for (auto& plane : planes) {
        plane.resize(samples);
    }
    for (size_t i = 0; i < samples; ++i) {
        double opponent[3];
        opponent_from_linear(&picture.rgb[i * 3], opponent);
        for (int c = 0; c < eye_channels; ++c) {
            planes[c][i] = float(opponent[c]);
        }
    }
    // The blurs' spreads are in degrees, so they must follow the sampling: at 30 columns per
    // degree, a picture 1280 samples wide has 60 samples per degree. The samples are square, so
    // one figure serves both directions.
    const double samples_per_degree = columns_per_degree * picture.width / screen_width;
    for (int c = 0; c < eye_channels; ++c) {
        blur_channel(planes[c], picture.width, picture.height, eye_blurs[c], samples_per_degree);
    }
    EyeImage image{picture.width, picture.height, std::vector<float>(samples * 3)};
    // CIELAB comes only after the blur: its curve is not linear, so blurring L*, a* and b* would
    // not average light as the channels do.
    for (size_t i = 0; i < samples; ++i) {
        const double opponent[3] = {planes[0][i], planes[1][i], planes[2][i]};
        double xyz[3], lab[3];
        xyz_from_opponent(opponent, xyz);
        lab_from_xyz(xyz, lab);
        for (int c = 0; c < 3; ++c) {
            image.lab[i * 3 + size_t(c)] = float(lab[c]);
        }
    }
    return image;
}

double eye_difference(const EyeImage& a, const EyeImage& b) {
    // Empty images also give -1, which avoids dividing by zero samples. Callers must test for it,
    // since a plain comparison would take -1 as the smallest difference.
    if (a.width != b.width || a.height != b.height || a.lab.empty()) {
        return -1;
    }
    double sum = 0;
    const size_t samples = a.lab.size() / 3;
    for (size_t i = 0; i < samples; ++i) {
        const double la[3] = {a.lab[i * 3], a.lab[i * 3 + 1], a.lab[i * 3 + 2]};
        const double lb[3] = {b.lab[i * 3], b.lab[i * 3 + 1], b.lab[i * 3 + 2]};
        sum += ciede2000(la, lb);
    }
    return sum / double(samples);
}
