// A separable resampling: the weights of every kept output column and row worked
// out once, each input row resampled across as it is given, then added into every
// kept output row whose filter reaches it, so that neither the input nor the whole
// output is ever held in floats.
#include "picprep/resampling.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double lobes = 3.0;
constexpr double cubic_reach = 2.0;
// Beyond this reduction the filter's taps would run to thousands: whole boxes of
// pixels are averaged first, down to between half and all of it.
constexpr double widest_reduction = 16.0;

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

// The taps of outputs `first_out` to `first_out + count - 1` of `out`, over `in`.
Taps taps_for(int in, int out, int first_out, int count) {
    const double scale = double(out) / in;
    const bool reducing = scale < 1;
    const double stretch = reducing ? 1 / scale : 1.0;  // the filter widened to a footprint
    const double reach = reducing ? lobes * stretch : cubic_reach;
    Taps t;
    t.widest = int(std::ceil(reach)) * 2 + 1;
    t.first.resize(size_t(count));
    t.count.resize(size_t(count));
    t.weights.assign(size_t(count) * size_t(t.widest), 0.0f);
    std::vector<double> w(size_t(t.widest));
    for (int i = 0; i < count; ++i) {
        const double centre = (first_out + i + 0.5) / scale - 0.5;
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

// Whole boxes of `shrink` pixels averaged into one (the last box may be short): the
// box filter a large reduction starts with.
int box_shrink(int in, int out) {
    const double factor = double(in) / out;
    return factor > widest_reduction ? int(factor / (widest_reduction / 2)) : 1;
}

void box_across(const float* row, int width, int shrink, float* to) {
    for (int x = 0; x < width; x += shrink) {
        const int n = std::min(shrink, width - x);
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < n; ++k) {
            r += row[3 * (x + k)], g += row[3 * (x + k) + 1], b += row[3 * (x + k) + 2];
        }
        *to++ = r / float(n), *to++ = g / float(n), *to++ = b / float(n);
    }
}

void resample_across(const float* row, const Taps& columns, float* to) {
    for (size_t x = 0; x < columns.first.size(); ++x) {
        const float* w = &columns.weights[x * size_t(columns.widest)];
        const float* from = &row[size_t(columns.first[x]) * 3];
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < columns.count[x]; ++k) {
            r += w[k] * from[3 * k], g += w[k] * from[3 * k + 1], b += w[k] * from[3 * k + 2];
        }
        to[3 * x] = r, to[3 * x + 1] = g, to[3 * x + 2] = b;
    }
}

// Adds row `y` (of the rows after any box) into every kept output row whose filter
// takes it; `next` is the first output row that may still take a row, for rows come
// in order.
void add_down(const float* line, size_t size, int y, const Taps& rows, size_t* next,
              std::vector<float>* out) {
    while (*next < rows.first.size() && rows.first[*next] + rows.count[*next] <= y) {
        ++*next;
    }
    for (size_t o = *next; o < rows.first.size() && rows.first[o] <= y; ++o) {
        const float w = rows.weights[o * size_t(rows.widest) + size_t(y - rows.first[o])];
        float* to = &(*out)[o * size];
        for (size_t i = 0; i < size; ++i) {
            to[i] += w * line[i];
        }
    }
}

}  // namespace

std::vector<float> resample_linear(RowSource source, const void* context, int width, int height,
                                   int across, int down, const OutputWindow& keep) {
    const int shrink_x = box_shrink(width, across), shrink_y = box_shrink(height, down);
    const int boxed_width = (width + shrink_x - 1) / shrink_x;
    const int boxed_height = (height + shrink_y - 1) / shrink_y;
    const Taps columns = taps_for(boxed_width, across, keep.left, keep.width);
    const Taps rows = taps_for(boxed_height, down, keep.top, keep.height);
    const size_t line = size_t(keep.width) * 3;
    std::vector<float> out(line * size_t(keep.height), 0.0f);
    if (keep.width <= 0 || keep.height <= 0) {
        return out;
    }
    // Only the boxed rows from the first kept row's first tap to the last one's last.
    const int first_row = rows.first.front();
    const int end_row = rows.first.back() + rows.count.back();
    std::vector<float> row(size_t(width) * 3), boxed(size_t(boxed_width) * 3);
    std::vector<float> narrowed(line), box(line);
    size_t next = 0;
    for (int y = first_row; y < end_row; ++y) {
        const int from = y * shrink_y, n = std::min(shrink_y, height - from);
        std::fill(box.begin(), box.end(), 0.0f);
        for (int k = 0; k < n; ++k) {
            source(context, from + k, row.data());
            const float* across_row = row.data();
            if (shrink_x > 1) {
                box_across(row.data(), width, shrink_x, boxed.data());
                across_row = boxed.data();
            }
            resample_across(across_row, columns, n == 1 ? box.data() : narrowed.data());
            for (size_t i = 0; n > 1 && i < line; ++i) {
                box[i] += narrowed[i];
            }
        }
        for (size_t i = 0; n > 1 && i < line; ++i) {
            box[i] /= float(n);
        }
        add_down(box.data(), line, y, rows, &next, &out);
    }
    return out;
}
