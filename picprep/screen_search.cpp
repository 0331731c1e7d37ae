// The direct binary search over the screen. The error between the screen and the
// picture lives on the screen's own pixels (each 1 column wide and 2.4 tall, as the
// monitor shows them), one field per opponent channel. Its cost is the energy of the
// error after the eye's blur; so the cost of changing one pixel depends only on the
// error already filtered by the blur's autocorrelation at that pixel, and on the
// autocorrelation's centre. The search keeps those filtered fields, tries every
// allowed colour at each pixel in turn for a few operations each, and when a change
// lowers the cost adds the change's autocorrelation into the fields around it.
#include "picprep/screen_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/registers.h"
#include "picprep/eye_model.h"

namespace {

constexpr int colours = 16;
constexpr size_t pixels = size_t(screen_width) * screen_height;

// Gaussians wider than this (degrees) are left out: the light channel's 7° one only
// takes away part of the slowest changes, which the diffusion has already got right,
// and its autocorrelation would span the whole screen.
constexpr double widest_searched = 2.0;

// The autocorrelation is cut where it falls below this share of its centre.
constexpr double autocorrelation_floor = 1e-3;

// Steps of the numerical integral over a pixel's footprint.
constexpr int footprint_steps = 64;

// A pass that keeps fewer changes than this share of the pixels is the last.
constexpr double settled_share = 1e-3;

// One separable part of a channel's autocorrelation: across[dx + reach_x] ×
// down[dy + reach_y], for offsets of dx columns and dy lines.
struct SeparablePart {
    std::vector<float> across;
    std::vector<float> down;
};

struct ChannelKernel {
    int reach_x = 0;
    int reach_y = 0;
    std::vector<SeparablePart> parts;
    std::vector<float> full;  // (2 reach_y + 1) rows of (2 reach_x + 1)
    float centre = 0;
};

// Along one axis, the overlap of two pixel footprints `size` long whose starts lie
// `offset` apart, blurred by a normalised Gaussian exp(-x² / spread²): what a pixel
// filtered by the eye has in common with another one offset pixels away.
double footprint_overlap(int offset, double size, double spread) {
    const double step = 2 * size / footprint_steps;
    double sum = 0;
    for (int i = 0; i < footprint_steps; ++i) {
        const double u = -size + (i + 0.5) * step;
        const double x = offset * size - u;
        sum += (size - std::abs(u)) * std::exp(-x * x / (spread * spread));
    }
    return sum * step / (spread * std::sqrt(3.14159265358979323846));
}

// A channel's autocorrelation is the sum over pairs of its Gaussians of one Gaussian
// of their spreads combined, each separable into the two axes.
ChannelKernel channel_kernel(const EyeBlur& blur, double columns_per_degree) {
    struct Part {
        double weight, spread;
    };
    std::vector<Part> parts;
    for (int i = 0; i < blur.count; ++i) {
        for (int j = i; j < blur.count; ++j) {
            const EyeGaussian a = blur.terms[i], b = blur.terms[j];
            if (a.spread > widest_searched || b.spread > widest_searched) {
                continue;
            }
            const double weight = a.weight * b.weight * (i == j ? 1 : 2);
            const double spread = std::hypot(a.spread, b.spread) * columns_per_degree;
            parts.push_back({weight, spread});
        }
    }
    const auto value = [&](int dx, int dy) {
        double sum = 0;
        for (const Part& p : parts) {
            sum += p.weight * footprint_overlap(dx, 1, p.spread) *
                   footprint_overlap(dy, screen_pixel_height, p.spread);
        }
        return sum;
    };
    ChannelKernel k;
    const double centre = value(0, 0);
    while (k.reach_x < screen_width - 1 &&
           value(k.reach_x + 1, 0) >= autocorrelation_floor * centre) {
        ++k.reach_x;
    }
    while (k.reach_y < screen_height - 1 &&
           value(0, k.reach_y + 1) >= autocorrelation_floor * centre) {
        ++k.reach_y;
    }
    const int span_x = 2 * k.reach_x + 1, span_y = 2 * k.reach_y + 1;
    k.full.assign(size_t(span_x) * size_t(span_y), 0.0f);
    for (const Part& p : parts) {
        SeparablePart s;
        for (int dx = -k.reach_x; dx <= k.reach_x; ++dx) {
            s.across.push_back(float(p.weight * footprint_overlap(dx, 1, p.spread)));
        }
        for (int dy = -k.reach_y; dy <= k.reach_y; ++dy) {
            s.down.push_back(float(footprint_overlap(dy, screen_pixel_height, p.spread)));
        }
        for (int y = 0; y < span_y; ++y) {
            for (int x = 0; x < span_x; ++x) {
                k.full[size_t(y) * size_t(span_x) + size_t(x)] +=
                    s.across[size_t(x)] * s.down[size_t(y)];
            }
        }
        k.parts.push_back(std::move(s));
    }
    k.centre = k.full[size_t(k.reach_y) * size_t(span_x) + size_t(k.reach_x)];
    return k;
}

// The error field filtered by the kernel, with no error outside the screen: each
// separable part along the lines, then down the columns.
std::vector<float> filtered(const std::vector<float>& error, const ChannelKernel& k) {
    std::vector<float> out(pixels, 0.0f), across(pixels);
    for (const SeparablePart& part : k.parts) {
        for (int y = 0; y < screen_height; ++y) {
            const float* line = &error[size_t(y) * screen_width];
            for (int x = 0; x < screen_width; ++x) {
                const int from = std::max(-k.reach_x, -x);
                const int to = std::min(k.reach_x, screen_width - 1 - x);
                float sum = 0;
                for (int d = from; d <= to; ++d) {
                    sum += part.across[size_t(d + k.reach_x)] * line[x + d];
                }
                across[size_t(y) * screen_width + size_t(x)] = sum;
            }
        }
        for (int y = 0; y < screen_height; ++y) {
            const int from = std::max(-k.reach_y, -y);
            const int to = std::min(k.reach_y, screen_height - 1 - y);
            float* line = &out[size_t(y) * screen_width];
            for (int d = from; d <= to; ++d) {
                const float w = part.down[size_t(d + k.reach_y)];
                const float* source = &across[size_t(y + d) * screen_width];
                for (int x = 0; x < screen_width; ++x) {
                    line[x] += w * source[x];
                }
            }
        }
    }
    return out;
}

// Adds `change` times the kernel, centred on (x, y), into the field.
void add_kernel(std::vector<float>& field, const ChannelKernel& k, int x, int y, float change) {
    const int span_x = 2 * k.reach_x + 1;
    const int from_x = std::max(-k.reach_x, -x), to_x = std::min(k.reach_x, screen_width - 1 - x);
    const int from_y = std::max(-k.reach_y, -y), to_y = std::min(k.reach_y, screen_height - 1 - y);
    for (int dy = from_y; dy <= to_y; ++dy) {
        const float* kernel_line = &k.full[size_t(dy + k.reach_y) * size_t(span_x)] + k.reach_x;
        float* line = &field[size_t(y + dy) * screen_width + size_t(x)];
        for (int dx = from_x; dx <= to_x; ++dx) {
            line[dx] += change * kernel_line[dx];
        }
    }
}

// How much the eye's CIELAB moves per unit of each opponent channel at `opponent`:
// the weight of that channel's error at a pixel of this colour. Dark colours weigh
// more, as CIELAB's lightness rises steeply near black.
void channel_weights(const double opponent[3], float weights[3]) {
    constexpr double nudge = 1e-4;
    double xyz[3], lab[3];
    xyz_from_opponent(opponent, xyz);
    lab_from_xyz(xyz, lab);
    double total = 0;
    double sensitivity[3];
    for (int c = 0; c < eye_channels; ++c) {
        double moved[3] = {opponent[0], opponent[1], opponent[2]};
        moved[c] += nudge;
        double moved_xyz[3], moved_lab[3];
        xyz_from_opponent(moved, moved_xyz);
        lab_from_xyz(moved_xyz, moved_lab);
        double sum = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double d = (moved_lab[axis] - lab[axis]) / nudge;
            sum += d * d;
        }
        sensitivity[c] = sum;
        total += sum;
    }
    for (int c = 0; c < eye_channels; ++c) {
        weights[c] = float(sensitivity[c] / total);
    }
}

}  // namespace

long refine_screen(const float* picture, uint8_t* screen, uint16_t allowed,
                   double columns_per_degree, int passes) {
    if (picture == nullptr || screen == nullptr || !(columns_per_degree > 0)) {
        return 0;
    }
    float palette[colours][eye_channels];
    std::vector<int> candidates;
    for (int c = 0; c < colours; ++c) {
        float rgb[3];
        double opponent[3];
        monitor_linear(c, rgb);
        opponent_from_linear(rgb, opponent);
        for (int k = 0; k < eye_channels; ++k) {
            palette[c][k] = float(opponent[k]);
        }
        if (allowed >> c & 1) {
            candidates.push_back(c);
        }
    }
    ChannelKernel kernels[eye_channels];
    for (int c = 0; c < eye_channels; ++c) {
        kernels[c] = channel_kernel(eye_blurs[c], columns_per_degree);
    }

    std::vector<float> weights(pixels * eye_channels);
    std::vector<float> error[eye_channels];
    for (auto& e : error) {
        e.resize(pixels);
    }
    for (size_t i = 0; i < pixels; ++i) {
        double opponent[3];
        opponent_from_linear(&picture[i * 3], opponent);
        channel_weights(opponent, &weights[i * eye_channels]);
        for (int c = 0; c < eye_channels; ++c) {
            error[c][i] = palette[screen[i] & 15][c] - float(opponent[c]);
        }
    }
    std::vector<float> field[eye_channels];
    for (int c = 0; c < eye_channels; ++c) {
        field[c] = filtered(error[c], kernels[c]);
    }

    long changed = 0;
    for (int pass = 0; pass < passes; ++pass) {
        long kept = 0;
        for (int y = 0; y < screen_height; ++y) {
            for (int x = 0; x < screen_width; ++x) {
                const size_t i = size_t(y) * screen_width + size_t(x);
                const int now = screen[i] & 15;
                const float* w = &weights[i * eye_channels];
                int best = now;
                float best_gain = 0;
                for (int candidate : candidates) {
                    float gain = 0;
                    for (int c = 0; c < eye_channels; ++c) {
                        const float d = palette[candidate][c] - palette[now][c];
                        gain += w[c] * d * (2 * field[c][i] + d * kernels[c].centre);
                    }
                    if (gain < best_gain) {
                        best_gain = gain;
                        best = candidate;
                    }
                }
                if (best == now) {
                    continue;
                }
                for (int c = 0; c < eye_channels; ++c) {
                    add_kernel(field[c], kernels[c], x, y, palette[best][c] - palette[now][c]);
                }
                screen[i] = uint8_t(best);
                ++kept;
            }
        }
        changed += kept;
        if (double(kept) < settled_share * double(pixels)) {
            break;
        }
    }
    return changed;
}
