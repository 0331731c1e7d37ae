// Resampling a picture in linear light, across and down at scales of their own (the
// screen's pixels are 2.4 times as tall as they are wide): reducing, with a Lanczos 3
// filter widened to the output pixel's footprint, so that every input pixel counts;
// enlarging, with a Catmull-Rom cubic. The edges repeat outwards.
#pragma once

#include <vector>

// Gives row `y` of the input as `width` linear-light RGB pixels, 3 floats each. Rows
// are asked for top to bottom, each once at most; rows no kept pixel needs are not.
using RowSource = void (*)(const void* context, int y, float* row);

// The part of the output that is kept: columns and rows from `left` and `top`.
struct OutputWindow {
    int left, top, width, height;
};

// Resamples the `width` × `height` input given row by row by `source` to `across` ×
// `down` pixels, of which only `keep` is made and returned: linear-light RGB, 3
// floats a pixel, row by row. Memory stays within a few input rows and the kept
// part, whatever the shape: a reduction by more than 16 times is first averaged
// over whole boxes of pixels to a size 8 to 16 times the output's.
std::vector<float> resample_linear(RowSource source, const void* context, int width, int height,
                                   int across, int down, const OutputWindow& keep);
