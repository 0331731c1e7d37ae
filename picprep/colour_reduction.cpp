// Error diffusion: each pixel's wanted colour plus the error its neighbours passed
// on, clipped (see below), matched to the nearest allowed colour in
// linear light, the space the error is measured and spread in; the difference goes on
// to the pixels not yet done. (The nearest in Oklab gave screens much farther from
// the picture by the eye model, before and after the search.)
#include "picprep/colour_reduction.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/emulated/pc1512.h"

namespace {

struct Spread {
    int dx, dy;
    float weight;
};

struct Kernel {
    int count;
    Spread taps[10];
};

// The classic kernels on square pixels, weights before normalising.
constexpr Kernel sierra_lite_kernel = {3, {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}};
constexpr Kernel floyd_steinberg_kernel = {4, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
constexpr Kernel sierra_kernel = {10,
                                  {{1, 0, 5},
                                   {2, 0, 3},
                                   {-2, 1, 2},
                                   {-1, 1, 4},
                                   {0, 1, 5},
                                   {1, 1, 4},
                                   {2, 1, 2},
                                   {-1, 2, 2},
                                   {0, 2, 3},
                                   {1, 2, 2}}};
constexpr int deepest_row = 2;
constexpr float lowest_wanted = -0.5f;
constexpr int widest_reach = 2;

// A kernel for the monitor's pixels: each weight scaled by how much nearer the
// neighbour is on square pixels than on the PC1512's tall ones, so that more of
// the error stays within the line, where it is seen closest to where it arose.
Kernel for_tall_pixels(Kernel k) {
    float total = 0;
    for (int i = 0; i < k.count; ++i) {
        Spread& s = k.taps[i];
        const double square = std::hypot(s.dx, s.dy);
        const double tall = std::hypot(s.dx, s.dy * pixel_aspect);
        s.weight = float(s.weight * square / tall);
        total += s.weight;
    }
    for (int i = 0; i < k.count; ++i) {
        k.taps[i].weight /= total;
    }
    return k;
}

struct Palette {
    int count;
    int colour[screen_colours];
    float linear[screen_colours][3];
};

Palette make_palette(uint16_t allowed) {
    Palette p{};
    for (int c = 0; c < screen_colours; ++c) {
        if (allowed >> c & 1) {
            p.colour[p.count] = c;
            screen_colour_linear(c, p.linear[p.count]);
            ++p.count;
        }
    }
    return p;
}

int nearest(const Palette& p, const float* rgb) {
    int best = 0;
    float best_distance = INFINITY;
    for (int i = 0; i < p.count; ++i) {
        const float dr = rgb[0] - p.linear[i][0], dg = rgb[1] - p.linear[i][1],
                    db = rgb[2] - p.linear[i][2];
        const float distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

bool inside(const Rectangle& r, int x, int y) {
    return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

const Kernel* kernel_of(Dither dither) {
    static const Kernel sierra_lite = for_tall_pixels(sierra_lite_kernel);
    static const Kernel floyd_steinberg = for_tall_pixels(floyd_steinberg_kernel);
    static const Kernel sierra = for_tall_pixels(sierra_kernel);
    switch (dither) {
        case Dither::sierra_lite:
            return &sierra_lite;
        case Dither::floyd_steinberg:
            return &floyd_steinberg;
        case Dither::sierra:
            return &sierra;
        case Dither::none:
            break;
    }
    return nullptr;
}

}  // namespace

void screen_colour_linear(int colour, float rgb[3]) {
    const uint32_t shown = machine_rgb(uint8_t(colour));
    rgb[0] = linear_of(int(shown >> 16 & 0xFF));
    rgb[1] = linear_of(int(shown >> 8 & 0xFF));
    rgb[2] = linear_of(int(shown & 0xFF));
}

void reduce_colours(const FittedPicture& picture, uint16_t allowed, Dither dither,
                    uint8_t* screen) {
    const Palette palette = make_palette(allowed);
    const Kernel* kernel = kernel_of(dither);
    // The error waiting for the rows ahead: one ring of rows, padded on both sides.
    constexpr int padded = fitted_width + 2 * widest_reach;
    constexpr int rows = deepest_row + 1;
    std::vector<float> error(size_t(rows) * padded * 3, 0.0f);
    for (int y = 0; y < fitted_height; ++y) {
        const bool rightwards = y % 2 == 0;
        for (int i = 0; i < fitted_width; ++i) {
            const int x = rightwards ? i : fitted_width - 1 - i;
            const size_t at = (size_t(y) * fitted_width + size_t(x)) * 3;
            float* carried = &error[((size_t(y % rows) * padded) + size_t(x + widest_reach)) * 3];
            // Above white the error is clipped, or an edge's overshoot would spread; below
            // black it is kept well past 0: a dark cyan takes some dark grey dots, whose
            // red must be made up by dots without red, not forgotten into a grey cast.
            float want[3];
            for (int c = 0; c < 3; ++c) {
                want[c] = std::clamp(picture.linear[at + c] + carried[c], lowest_wanted, 1.0f);
                carried[c] = 0;
            }
            const int chosen = nearest(palette, want);
            screen[size_t(y) * fitted_width + size_t(x)] = uint8_t(palette.colour[chosen]);
            if (kernel == nullptr) {
                continue;
            }
            const bool in_picture = inside(picture.picture, x, y);
            for (int t = 0; t < kernel->count; ++t) {
                const Spread& s = kernel->taps[t];
                const int nx = rightwards ? x + s.dx : x - s.dx;
                const int ny = y + s.dy;
                if (nx < 0 || nx >= fitted_width || ny >= fitted_height ||
                    inside(picture.picture, nx, ny) != in_picture) {
                    continue;
                }
                float* to = &error[((size_t(ny % rows) * padded) + size_t(nx + widest_reach)) * 3];
                for (int c = 0; c < 3; ++c) {
                    to[c] += s.weight * (want[c] - palette.linear[chosen][c]);
                }
            }
        }
    }
}
