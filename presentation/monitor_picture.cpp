// Scaling the screen to the monitor's picture: each axis by the footprint of every
// picture pixel on the screen pixels, the lines across first, then down.
#include "presentation/monitor_picture.h"

#include <algorithm>

#include "machine/emulated/pc1512.h"
#include "machine/registers.h"

namespace {

constexpr int full_weight = 256;  // a picture pixel wholly inside one screen pixel

// The footprint of each of `count` picture pixels on `screen` screen pixels. A
// footprint wider than one screen pixel (a picture smaller than the screen) is
// narrowed to one around its centre, so that it never mixes more than two.
std::vector<Tap> axis_taps(int count, int screen) {
    std::vector<Tap> taps(size_t(count > 0 ? count : 0));
    for (int j = 0; j < count; ++j) {
        // Whole-number products first: a boundary on a screen pixel's edge is exact.
        double start = double(j) * screen / count;
        double end = double(j + 1) * screen / count;
        if (end - start > 1) {
            start = (start + end) / 2 - 0.5;
            end = start + 1;
        }
        const int first = std::min(int(start), screen - 1);
        const double covered = std::min(end, first + 1.0) - start;
        taps[size_t(j)] = {first, int(covered / (end - start) * full_weight + 0.5)};
    }
    return taps;
}

uint32_t mix(uint32_t a, uint32_t b, int weight) {
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        const uint32_t c = (ca * uint32_t(weight) + cb * uint32_t(full_weight - weight) + 128) >> 8;
        out |= c << shift;
    }
    return out;
}

}  // namespace

void fit_picture(int width, int height, int* picture_width, int* picture_height) {
    int shown_width = width;
    int shown_height = width * monitor_aspect_height / monitor_aspect_width;
    if (shown_height > height) {
        shown_height = height;
        shown_width = height * monitor_aspect_width / monitor_aspect_height;
    }
    *picture_width = shown_width;
    *picture_height = shown_height;
}

void plan_picture(PictureScale* scale, int width, int height) {
    scale->columns = axis_taps(width, screen_width);
    scale->rows = axis_taps(height, screen_height);
    scale->lines.assign(size_t(width > 0 ? width : 0) * screen_height, 0);
}

void scale_picture(PictureScale* scale, const uint8_t* colours, uint32_t* out, size_t stride) {
    const size_t width = scale->columns.size();
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* line = &colours[size_t(y) * screen_width];
        uint32_t* across = &scale->lines[size_t(y) * width];
        for (size_t x = 0; x < width; ++x) {
            const Tap t = scale->columns[x];
            const int next = std::min(t.first + 1, screen_width - 1);
            across[x] = mix(machine_rgb(line[t.first]), machine_rgb(line[next]), t.weight);
        }
    }
    for (size_t r = 0; r < scale->rows.size(); ++r) {
        const Tap t = scale->rows[r];
        const uint32_t* upper = &scale->lines[size_t(t.first) * width];
        const uint32_t* lower =
            &scale->lines[size_t(std::min(t.first + 1, screen_height - 1)) * width];
        uint32_t* row = out + r * stride;
        for (size_t x = 0; x < width; ++x) {
            row[x] = t.weight == full_weight ? upper[x] : mix(upper[x], lower[x], t.weight);
        }
    }
}
