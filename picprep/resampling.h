// Resampling a picture in linear light, across and down at scales of their own (the
// screen's pixels are 2.4 times as tall as they are wide): reducing, with a Lanczos 3
// filter widened to the output pixel's footprint, so that every input pixel counts;
// enlarging, with a Catmull-Rom cubic. The edges repeat outwards.
#pragma once

#include <vector>

// Gives row `y` of the input as `width` linear-light RGB pixels, 3 floats each.
using RowSource = void (*)(const void* context, int y, float* row);

// Resamples the `width` × `height` input given row by row by `source` to `across` ×
// `down` pixels; returns them as linear-light RGB, 3 floats a pixel, row by row.
std::vector<float> resample_linear(RowSource source, const void* context, int width, int height,
                                   int across, int down);
