// The direct binary search over the screen. The error between the screen and the
// picture lives on the screen's own pixels (each 1 column wide and 2.4 tall, as the
// monitor shows them), one field per channel of a space linear in light (lightness,
// red against green, yellow against blue). Its cost is the energy of the error after
// the eye's blur; so the cost of changing one pixel depends only on the error already
// filtered by the blur's autocorrelation at that pixel, and on the autocorrelation's
// centre. The search keeps those filtered fields, tries every allowed colour at each
// pixel in turn and every swap of its colour with a neighbour's, for a few operations
// each, and when a change lowers the cost adds the change's autocorrelation into the
// fields around it. The wide parts of the autocorrelation (the colour channels' slow
// blurs, the area's mean) change little from pixel to pixel: their filtered error is
// kept on a coarse grid of nodes and read between them, which makes a kept change
// cost a fraction of the operations.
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

// The autocorrelation is cut where it falls below this share of its centre: at 1e-3
// the screens come out the same, at 1e-2 a dark cyan's mean drifts.
constexpr double autocorrelation_floor = 6e-3;

// A narrow part's weights far from its centre, too small to change a verdict: its
// filtering skips them.
constexpr float negligible = 1e-7f;

// Parts of the autocorrelation whose spread passes this many columns are kept on the
// coarse grid: one node every `node_columns` columns and `node_lines` lines.
constexpr double coarse_spread = 6;
constexpr int node_columns = 4;
constexpr int node_lines = 2;
constexpr int nodes_across = screen_width / node_columns + 1;
constexpr int nodes_down = screen_height / node_lines + 1;

// The area the search keeps the mean colour of, in degrees (a spread of 5.5 columns
// at 22 columns per degree), and that mean's weight against the eye's blur.
constexpr double mean_spread = 0.25;
constexpr double mean_weight = 3;

// The colour channels' share against lightness. At CIELAB's own (1) the search
// would rather keep a dark patch's lightness smooth than its hue, and pulls colours
// the monitor cannot mix farther off; at 0.5 it lets a dark cyan's mean drift; 0.55
// keeps every flat colour and gives the finest grain.
constexpr double colour_weight = 0.55;

// Steps of the numerical integral over a pixel's footprint.
constexpr int footprint_steps = 64;

// A pass that keeps fewer changes than this share of the pixels is the last: the
// passes after it cost as much as it and gain almost nothing.
constexpr double settled_share = 3.5e-2;

// One Gaussian of a channel's autocorrelation: a pair of its blur's Gaussians, their
// spreads combined (in columns).
struct Part {
    double weight, spread;
};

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

// The Gaussians the search blurs a channel's error with: the eye's, but for the very
// wide ones, and one more that sees only an area's mean colour, weighted so that a
// change of the mean costs more than the grain it would take away.
std::vector<EyeGaussian> searched_blur(const EyeBlur& blur) {
    std::vector<EyeGaussian> terms;
    for (int i = 0; i < blur.count; ++i) {
        if (blur.terms[i].spread <= widest_searched) {
            terms.push_back(blur.terms[i]);
        }
    }
    terms.push_back({mean_weight, mean_spread});
    return terms;
}

// A channel's autocorrelation is the sum over pairs of its Gaussians of one Gaussian
// of their spreads combined; `fine` takes the narrow parts, the others the wide ones.
std::vector<Part> channel_parts(const std::vector<EyeGaussian>& blur, double columns_per_degree,
                                bool fine) {
    std::vector<Part> parts;
    for (size_t i = 0; i < blur.size(); ++i) {
        for (size_t j = i; j < blur.size(); ++j) {
            const EyeGaussian a = blur[i], b = blur[j];
            const double weight = a.weight * b.weight * (i == j ? 1 : 2);
            const double spread = std::hypot(a.spread, b.spread) * columns_per_degree;
            if ((spread <= coarse_spread) == fine) {
                parts.push_back({weight, spread});
            }
        }
    }
    return parts;
}

double part_value(const std::vector<Part>& parts, int dx, int dy) {
    double sum = 0;
    for (const Part& p : parts) {
        sum += p.weight * footprint_overlap(dx, 1, p.spread) *
               footprint_overlap(dy, screen_pixel_height, p.spread);
    }
    return sum;
}

// The parts' kernel, each separable into the two axes, cut where it falls below
// `floor`.
ChannelKernel channel_kernel(const std::vector<Part>& parts, double floor) {
    ChannelKernel k;
    if (parts.empty()) {
        return k;
    }
    while (k.reach_x < screen_width - 1 && part_value(parts, k.reach_x + 1, 0) >= floor) {
        ++k.reach_x;
    }
    while (k.reach_y < screen_height - 1 && part_value(parts, 0, k.reach_y + 1) >= floor) {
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
// separable part along the lines, then down the columns, one offset at a time over a
// whole line.
std::vector<float> filtered(const std::vector<float>& error, const ChannelKernel& k) {
    std::vector<float> out(pixels, 0.0f), across(pixels);
    for (const SeparablePart& part : k.parts) {
        std::fill(across.begin(), across.end(), 0.0f);
        for (int y = 0; y < screen_height; ++y) {
            const float* line = &error[size_t(y) * screen_width];
            float* sum = &across[size_t(y) * screen_width];
            for (int d = -k.reach_x; d <= k.reach_x; ++d) {
                const float w = part.across[size_t(d + k.reach_x)];
                if (std::abs(w) < negligible) {
                    continue;
                }
                const int from = std::max(0, -d), to = std::min(screen_width, screen_width - d);
                for (int x = from; x < to; ++x) {
                    sum[x] += w * line[x + d];
                }
            }
        }
        for (int y = 0; y < screen_height; ++y) {
            const int from = std::max(-k.reach_y, -y);
            const int to = std::min(k.reach_y, screen_height - 1 - y);
            float* line = &out[size_t(y) * screen_width];
            for (int d = from; d <= to; ++d) {
                const float w = part.down[size_t(d + k.reach_y)];
                if (std::abs(w) < negligible) {
                    continue;
                }
                const float* source = &across[size_t(y + d) * screen_width];
                for (int x = 0; x < screen_width; ++x) {
                    line[x] += w * source[x];
                }
            }
        }
    }
    return out;
}

// The error field filtered by the kernel at the coarse grid's nodes only: node (X, Y)
// lies at column node_columns X and line node_lines Y, the last ones just past the
// screen.
std::vector<float> filtered_at_nodes(const std::vector<float>& error, const ChannelKernel& k) {
    std::vector<float> out(size_t(nodes_across) * nodes_down, 0.0f);
    std::vector<float> across(size_t(screen_height) * nodes_across);
    // A line's columns dealt into node_columns rows by their place between two nodes,
    // so that one offset reads its columns side by side.
    constexpr int phase_length = screen_width / node_columns;
    std::vector<float> phases(size_t(node_columns) * phase_length);
    for (const SeparablePart& part : k.parts) {
        std::fill(across.begin(), across.end(), 0.0f);
        for (int y = 0; y < screen_height; ++y) {
            const float* line = &error[size_t(y) * screen_width];
            for (int x = 0; x < screen_width; ++x) {
                phases[size_t(x % node_columns) * phase_length + size_t(x / node_columns)] =
                    line[x];
            }
            float* sum = &across[size_t(y) * nodes_across];
            // One offset at a time over all the line's nodes, those it reaches inside.
            for (int d = -k.reach_x; d <= k.reach_x; ++d) {
                const float w = part.across[size_t(d + k.reach_x)];
                if (std::abs(w) < negligible) {
                    continue;
                }
                const int first = std::max(0, (-d + node_columns - 1) / node_columns);
                const int last = std::min(nodes_across - 1, (screen_width - 1 - d) / node_columns);
                // Column n node_columns + d is column `below` + n of its phase.
                const int below =
                    d >= 0 ? d / node_columns : -((-d + node_columns - 1) / node_columns);
                const int phase = d - below * node_columns;
                const float* source = &phases[size_t(phase * phase_length + below + first)];
                for (int n = first; n <= last; ++n) {
                    sum[n] += w * source[n - first];
                }
            }
        }
        for (int m = 0; m < nodes_down; ++m) {
            const int y = m * node_lines;
            const int from = std::max(-k.reach_y, -y);
            const int to = std::min(k.reach_y, screen_height - 1 - y);
            float* line = &out[size_t(m) * nodes_across];
            for (int d = from; d <= to; ++d) {
                const float w = part.down[size_t(d + k.reach_y)];
                if (std::abs(w) < negligible) {
                    continue;
                }
                const float* source = &across[size_t(y + d) * nodes_across];
                for (int n = 0; n < nodes_across; ++n) {
                    line[n] += w * source[n];
                }
            }
        }
    }
    return out;
}

// The kernel's value `dx` columns and `dy` lines from its centre.
float kernel_at(const ChannelKernel& k, int dx, int dy) {
    if (k.full.empty() || std::abs(dx) > k.reach_x || std::abs(dy) > k.reach_y) {
        return 0;
    }
    return k.full[size_t(dy + k.reach_y) * size_t(2 * k.reach_x + 1) + size_t(dx + k.reach_x)];
}

// The coarse field at pixel (x, y), read between the four nodes around it.
float between_nodes(const std::vector<float>& nodes, int x, int y) {
    const int n = x / node_columns, m = y / node_lines;
    const float fx = float(x % node_columns) / node_columns;
    const float fy = float(y % node_lines) / node_lines;
    const float* upper = &nodes[size_t(m) * nodes_across + size_t(n)];
    const float* lower = upper + nodes_across;
    return (1 - fy) * ((1 - fx) * upper[0] + fx * upper[1]) +
           fy * ((1 - fx) * lower[0] + fx * lower[1]);
}

// Adds `change` times the kernel, centred on pixel (x, y), into the nodes it reaches.
void add_kernel_at_nodes(std::vector<float>& nodes, const ChannelKernel& k, int x, int y,
                         float change) {
    if (k.full.empty()) {
        return;
    }
    const int span_x = 2 * k.reach_x + 1;
    const int first_n = (std::max(0, x - k.reach_x) + node_columns - 1) / node_columns;
    const int last_n = std::min(nodes_across - 1, (x + k.reach_x) / node_columns);
    const int first_m = (std::max(0, y - k.reach_y) + node_lines - 1) / node_lines;
    const int last_m = std::min(nodes_down - 1, (y + k.reach_y) / node_lines);
    for (int m = first_m; m <= last_m; ++m) {
        // The kernel's entry for node n of this line is at centre + n × node_columns.
        const int centre = (m * node_lines - y + k.reach_y) * span_x + k.reach_x - x;
        float* line = &nodes[size_t(m) * nodes_across];
        for (int n = first_n; n <= last_n; ++n) {
            line[n] += change * k.full[size_t(centre + n * node_columns)];
        }
    }
}

// Adds `change` times the kernel, centred on (x, y), into the field.
void add_kernel(std::vector<float>& field, const ChannelKernel& k, int x, int y, float change) {
    if (k.full.empty()) {
        return;
    }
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

// The channels the error is measured in: CIELAB taken straight in XYZ, without its
// cube root (YyCxCz): lightness 116 Y, red against green 500 (X - Y), yellow against
// blue 200 (Y - Z), each relative to the white. Being linear in light, the squared
// blurred error of a flat area is least when its dots average to the area's colour:
// there is no curve for the search to trade a dark area's mean against fewer dots.
void channels_of(const float rgb[3], float channel[eye_channels]) {
    const double x = (0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2]) / 0.9504559;
    const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double z = (0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]) / 1.0890577;
    channel[0] = float(116 * y);
    channel[0] = float(116 * y);
    channel[1] = float(colour_weight * 500 * (x - y));
    channel[2] = float(colour_weight * 200 * (y - z));
}

// The four pixels after one (to its right and on the line below) whose colours it
// may swap with: a swap with a pixel before it was tried from that pixel.
struct Offset {
    int dx, dy;
};
constexpr int swap_neighbours = 4;
constexpr Offset neighbours[swap_neighbours] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The search's state: the colours in the channels, one row of 16 a channel so that
// all candidates are weighed at once; each channel's kernel and filtered error.
struct Search {
    float palette[eye_channels][colours];
    float barred[colours];  // 0 for an allowed colour, else a gain no change reaches
    ChannelKernel fine[eye_channels];
    ChannelKernel wide[eye_channels];
    float centre[eye_channels];  // of the whole autocorrelation
    int reach_x = 0;             // the farthest the fine kernels reach
    int reach_y = 0;
    float overlap[eye_channels][swap_neighbours];  // the autocorrelation at each
    std::vector<float> field[eye_channels];
    std::vector<float> nodes[eye_channels];
};

// Blocks of pixels that note when a kept change last touched their filtered error: a
// pixel whose block no change has touched since its last trial would come to the same
// verdict again, and is passed over. Only the fine kernels' reach counts: what a
// change adds to the coarse nodes farther away is too slight to turn a verdict, and
// counting it would have every pixel tried again in every pass.
constexpr int block_width = 8;
constexpr int block_height = 4;
constexpr int blocks_across = screen_width / block_width;
constexpr int blocks_down = screen_height / block_height;

bool prepare(Search* s, const float* picture, const uint8_t* screen, uint16_t allowed,
             double columns_per_degree) {
    int usable = 0;
    for (int c = 0; c < colours; ++c) {
        float rgb[3], channel[eye_channels];
        monitor_linear(c, rgb);
        channels_of(rgb, channel);
        for (int k = 0; k < eye_channels; ++k) {
            s->palette[k][c] = channel[k];
        }
        s->barred[c] = (allowed >> c & 1) ? 0.0f : 1e30f;
        usable += allowed >> c & 1;
    }
    for (int c = 0; c < eye_channels; ++c) {
        const std::vector<EyeGaussian> blur = searched_blur(eye_blurs[c]);
        const std::vector<Part> fine = channel_parts(blur, columns_per_degree, true);
        const std::vector<Part> wide = channel_parts(blur, columns_per_degree, false);
        const double floor =
            autocorrelation_floor * (part_value(fine, 0, 0) + part_value(wide, 0, 0));
        s->fine[c] = channel_kernel(fine, floor);
        s->wide[c] = channel_kernel(wide, floor);
        s->centre[c] = s->fine[c].centre + s->wide[c].centre;
        s->reach_x = std::max(s->reach_x, s->fine[c].reach_x);
        s->reach_y = std::max(s->reach_y, s->fine[c].reach_y);
        for (int n = 0; n < swap_neighbours; ++n) {
            s->overlap[c][n] = kernel_at(s->fine[c], neighbours[n].dx, neighbours[n].dy) +
                               kernel_at(s->wide[c], neighbours[n].dx, neighbours[n].dy);
        }
    }
    std::vector<float> error[eye_channels];
    for (auto& e : error) {
        e.resize(pixels);
    }
    for (size_t i = 0; i < pixels; ++i) {
        float channel[eye_channels];
        channels_of(&picture[i * 3], channel);
        for (int c = 0; c < eye_channels; ++c) {
            error[c][i] = s->palette[c][screen[i] & 15] - channel[c];
        }
    }
    for (int c = 0; c < eye_channels; ++c) {
        s->field[c] = filtered(error[c], s->fine[c]);
        s->nodes[c] = filtered_at_nodes(error[c], s->wide[c]);
    }
    return usable > 0;
}

// The filtered error of each channel at pixel (x, y), fine and coarse together.
void error_at(const Search& s, int x, int y, float error[eye_channels]) {
    const size_t i = size_t(y) * screen_width + size_t(x);
    for (int c = 0; c < eye_channels; ++c) {
        error[c] = s.field[c][i] + between_nodes(s.nodes[c], x, y);
    }
}

// The colour that lowers the cost most at pixel (x, y), or `now` when none lowers it,
// and by how much (`gain`, below 0): all 16 weighed side by side, one lane each.
int best_colour(const Search& s, const float error[eye_channels], int now, float* gain_out) {
    float twice_field[eye_channels], from[eye_channels];
    for (int c = 0; c < eye_channels; ++c) {
        twice_field[c] = 2 * error[c];
        from[c] = s.palette[c][now];
    }
    float gain[colours];
    for (int k = 0; k < colours; ++k) {
        const float d0 = s.palette[0][k] - from[0];
        const float d1 = s.palette[1][k] - from[1];
        const float d2 = s.palette[2][k] - from[2];
        gain[k] = s.barred[k] + d0 * (twice_field[0] + d0 * s.centre[0]) +
                  d1 * (twice_field[1] + d1 * s.centre[1]) +
                  d2 * (twice_field[2] + d2 * s.centre[2]);
    }
    int best = now;
    float best_gain = 0;
    for (int k = 0; k < colours; ++k) {
        if (gain[k] < best_gain) {
            best_gain = gain[k];
            best = k;
        }
    }
    *gain_out = best_gain;
    return best;
}

// What swapping the colours of pixel (x, y) and its neighbour `n` changes of the cost:
// the pixel takes on the neighbour's colour and the neighbour the pixel's, so the
// area's colours stay as many as before. Only the fine fields' difference between the
// two is read: the coarse ones hardly differ from a pixel to the next.
float swap_gain(const Search& s, int x, int y, int n, const uint8_t* screen) {
    const size_t i = size_t(y) * screen_width + size_t(x);
    const size_t j = size_t(y + neighbours[n].dy) * screen_width + size_t(x + neighbours[n].dx);
    const int now = screen[i] & 15, other = screen[j] & 15;
    if (other == now) {
        return 0;
    }
    float gain = 0;
    for (int c = 0; c < eye_channels; ++c) {
        const float d = s.palette[c][other] - s.palette[c][now];
        gain += d * (2 * (s.field[c][i] - s.field[c][j]) + 2 * d * (s.centre[c] - s.overlap[c][n]));
    }
    return gain;
}

// Changes pixel (x, y) from colour `from` to `to`, the filtered error with it.
void change_pixel(Search& s, uint8_t* screen, int x, int y, int from, int to) {
    for (int c = 0; c < eye_channels; ++c) {
        const float change = s.palette[c][to] - s.palette[c][from];
        add_kernel(s.field[c], s.fine[c], x, y, change);
        add_kernel_at_nodes(s.nodes[c], s.wide[c], x, y, change);
    }
    screen[size_t(y) * screen_width + size_t(x)] = uint8_t(to);
}

// Notes visit `stamp` on every block the kernels reach from (x, y).
void touch_blocks(std::vector<long>& touched, const Search& s, int x, int y, long stamp) {
    const int reach_x = s.reach_x, reach_y = s.reach_y;
    const int left = std::max(0, x - reach_x) / block_width;
    const int right = std::min(screen_width - 1, x + reach_x) / block_width;
    const int top = std::max(0, y - reach_y) / block_height;
    const int bottom = std::min(screen_height - 1, y + reach_y) / block_height;
    for (int by = top; by <= bottom; ++by) {
        for (int bx = left; bx <= right; ++bx) {
            touched[size_t(by) * blocks_across + size_t(bx)] = stamp;
        }
    }
}

}  // namespace

long refine_screen(const float* picture, uint8_t* screen, uint16_t allowed,
                   double columns_per_degree, int passes) {
    if (picture == nullptr || screen == nullptr || !(columns_per_degree > 0)) {
        return 0;
    }
    Search s;
    if (!prepare(&s, picture, screen, allowed, columns_per_degree)) {
        return 0;
    }
    // Visits are counted through all passes; a block holds the visit of the last
    // change that touched it.
    std::vector<long> touched(size_t(blocks_across) * blocks_down, 0);
    long changed = 0;
    for (int pass = 0; pass < passes; ++pass) {
        long kept = 0;
        for (int y = 0; y < screen_height; ++y) {
            for (int x = 0; x < screen_width; ++x) {
                const size_t i = size_t(y) * screen_width + size_t(x);
                const long visit = long(pass) * long(pixels) + long(i);
                const size_t block =
                    size_t(y / block_height) * blocks_across + size_t(x / block_width);
                if (touched[block] <= visit - long(pixels)) {
                    continue;
                }
                const int now = screen[i] & 15;
                float error[eye_channels], gain = 0;
                error_at(s, x, y, error);
                const int best = best_colour(s, error, now, &gain);
                int swap = -1;
                for (int n = 0; n < swap_neighbours; ++n) {
                    const int nx = x + neighbours[n].dx, ny = y + neighbours[n].dy;
                    if (nx < 0 || nx >= screen_width || ny < 0 || ny >= screen_height) {
                        continue;
                    }
                    const float g = swap_gain(s, x, y, n, screen);
                    if (g < gain) {
                        gain = g;
                        swap = n;
                    }
                }
                if (swap >= 0) {
                    const int nx = x + neighbours[swap].dx, ny = y + neighbours[swap].dy;
                    const int other = screen[size_t(ny) * screen_width + size_t(nx)] & 15;
                    change_pixel(s, screen, x, y, now, other);
                    change_pixel(s, screen, nx, ny, other, now);
                    touch_blocks(touched, s, nx, ny, visit);
                    ++kept;
                } else if (best != now) {
                    change_pixel(s, screen, x, y, now, best);
                } else {
                    continue;
                }
                touch_blocks(touched, s, x, y, visit);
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
