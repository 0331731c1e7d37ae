// Fitting a picture to the monitor's 4:3 screen of 640 × 200 tall pixels (each 1
// wide and 2.4 tall): the picture turned upright, its colours taken to linear-light
// sRGB, transparency flattened onto the background, resampled in linear light to
// the shape the fit asks for. The fitting of decoded pixels is the same code on the
// command line and in the web page; only reading a file is the command line's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/options.h"

constexpr int fitted_width = 640;
constexpr int fitted_height = 200;
// A screen pixel's height over its width on the monitor: 4:3 shown by 640 × 200.
constexpr double pixel_aspect = (3.0 / 200) / (4.0 / 640);

struct Rectangle {
    int left, top, width, height;
};

// The fitted picture: 640 × 200 linear-light RGB, three floats a pixel, row by row,
// and where on it the picture lies (the rest is the bars, in the background colour).
struct FittedPicture {
    std::vector<float> linear;
    Rectangle picture;
};

// Where a picture of `width` × `height` square pixels lands: the size it is resampled
// to, and its rectangle on the screen (cropped to the screen for the cover fit).
struct Placement {
    int resized_width, resized_height;
    Rectangle on_screen;
};
Placement place_picture(int width, int height, Fit fit);

// An sRGB component (0 to 255) in linear light.
float linear_of(int component);

// A decoded picture as it is stored, `width` × `height`: 8-bit sRGB with alpha, 4
// bytes a pixel (what a browser's canvas gives, and what most files hold), or
// linear-light RGB already laid over the background, 3 floats a pixel; in memory
// (`rgba`, `linear`), or row by row as it is decoded (`row`, which gives row y's
// bytes or floats, asked for top to bottom, `rows` its context, with `row_kind`).
// `orientation` (EXIF, 1 to 8) says how the picture is turned upright.
enum class PixelKind { rgba, linear };
struct DecodedPicture {
    int width = 0, height = 0;
    const uint8_t* rgba = nullptr;
    const float* linear = nullptr;
    const void* (*row)(void* rows, int y) = nullptr;
    void* rows = nullptr;
    PixelKind row_kind = PixelKind::rgba;
    int orientation = 1;
};

// True for an EXIF orientation (5 to 8) that stores the picture on its side.
bool turned_sideways(int orientation);

// Fits the decoded picture to the screen.
void fit_picture(const DecodedPicture& picture, Fit fit, uint32_t background, FittedPicture* out);

// The command line's: reads and fits the picture at `path`; returns "" or the reason it cannot be
// read.
std::string fit_picture_file(const std::string& path, Fit fit, uint32_t background,
                             FittedPicture* out);
