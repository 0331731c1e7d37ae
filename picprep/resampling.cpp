// A separable resampling: the weights of every output column and row worked
// out once, each input row resampled across as it is given (so that a large picture
// is never held whole in floats), then the narrowed rows resampled down.
#include "picprep/resampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double lobes = 3.0;
constexpr double cubic_reach = 2.0;

double lanczos(double x) {
    x = std::fabs(x);
    if (x < 1e-9) {
        return 1.0;
    }
    if (x >= lobes) {
        return 0.0;
    }
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// Catmull-Rom: enlarging, a Lanczos 3 would ring three input pixels (several screen
// pixels) beside every sharp edge; the cubic rings less and not as far.
double cubic(double x) {
    x = std::fabs(x);
    if (x < 1) {
        return (1.5 * x - 2.5) * x * x + 1;
    }
    if (x < 2) {
        return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    }
    return 0.0;
}

// The input pixels one output pixel takes, and their weights (which add up to 1).
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `widest` for each output pixel
    int widest = 0;
};

Taps taps_for(int in, int out) {
    const double scale = double(out) / in;
    const bool reducing = scale < 1;
    const double stretch = reducing ? 1 / scale : 1.0;  // the filter widened to a footprint
    const double reach = reducing ? lobes * stretch : cubic_reach;
    Taps t;
    t.widest = int(std::ceil(reach)) * 2 + 1;
    t.first.resize(size_t(out));
    t.count.resize(size_t(out));
    t.weights.assign(size_t(out) * size_t(t.widest), 0.0f);
    std::vector<double> w(size_t(t.widest));
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) / scale - 0.5;
        const int from = int(std::floor(centre - reach)) + 1;
        double total = 0;
        for (int k = 0; k < t.widest; ++k) {
            const double x = (from + k - centre) / stretch;
            w[size_t(k)] = reducing ? lanczos(x) : cubic(x);
            total += w[size_t(k)];
        }
        // Taps outside the picture fall on its edge pixel: gathered there, so that the
        // loops below never leave the picture.
        const int lo = std::max(from, 0), hi = std::min(from + t.widest, in) - 1;
        t.first[size_t(i)] = lo;
        t.count[size_t(i)] = hi - lo + 1;
        float* to = &t.weights[size_t(i) * size_t(t.widest)];
        for (int k = 0; k < t.widest; ++k) {
            const int at = std::clamp(from + k, lo, hi);
            to[at - lo] += float(w[size_t(k)] / total);
        }
    }
    return t;
}

}  // namespace

std::vector<float> resample_linear(RowSource source, const void* context, int width, int height,
                                   int across, int down) {
    const Taps columns = taps_for(width, across);
    const Taps rows = taps_for(height, down);
    std::vector<float> narrowed(size_t(across) * 3 * size_t(height));
    std::vector<float> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        source(context, y, row.data());
        float* to = &narrowed[size_t(y) * size_t(across) * 3];
        for (int x = 0; x < across; ++x) {
            const float* w = &columns.weights[size_t(x) * size_t(columns.widest)];
            const float* from = &row[size_t(columns.first[size_t(x)]) * 3];
            float r = 0, g = 0, b = 0;
            for (int k = 0; k < columns.count[size_t(x)]; ++k) {
                r += w[k] * from[3 * k], g += w[k] * from[3 * k + 1], b += w[k] * from[3 * k + 2];
            }
            to[3 * x] = r, to[3 * x + 1] = g, to[3 * x + 2] = b;
        }
    }
    const size_t line = size_t(across) * 3;
    std::vector<float> out(line * size_t(down), 0.0f);
    for (int y = 0; y < down; ++y) {
        const float* w = &rows.weights[size_t(y) * size_t(rows.widest)];
        float* to = &out[size_t(y) * line];
        for (int k = 0; k < rows.count[size_t(y)]; ++k) {
            const float* from = &narrowed[size_t(rows.first[size_t(y)] + k) * line];
            for (size_t i = 0; i < line; ++i) {
                to[i] += w[k] * from[i];
            }
        }
    }
    return out;
}
