// The monitor's picture at a size of the host's choosing: the 640 × 200 screen seen
// at the monitor's 4:3 shape, each screen pixel covering exactly its share of the
// picture. The window, the screenshot at a chosen size and picprep's preview all
// scale through here, so that they show the same pixels at the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The monitor's shape.
constexpr int monitor_aspect_width = 4;
constexpr int monitor_aspect_height = 3;

// How one axis of the picture samples the screen: picture pixel j takes `weight`
// 256ths of screen pixel `first` and the rest of the next one, by how much of each
// its footprint covers. Each screen pixel so covers exactly its share of the picture,
// every line the same height, and only the picture pixels on a boundary mix colours.
struct Tap {
    int first;
    int weight;
};

struct PictureScale {
    std::vector<Tap> columns;     // one per picture column
    std::vector<Tap> rows;        // one per picture row
    std::vector<uint32_t> lines;  // the screen lines scaled across, picture-wide
};

// The largest 4:3 picture that fits in `width` × `height`.
void fit_picture(int width, int height, int* picture_width, int* picture_height);

// Prepares the scaling of the screen to a `width` × `height` picture.
void plan_picture(PictureScale* scale, int width, int height);

// Scales the screen's colour numbers (640 × 200, row by row) into the picture as
// 0xFFRRGGBB pixels; row r of the picture starts at out + r × stride.
void scale_picture(PictureScale* scale, const uint8_t* colours, uint32_t* out, size_t stride);
