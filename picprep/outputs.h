// What picprep writes: the screen as a 4-bit BMP for picshow or as a plane image
// file for scrshow, and a preview PNG of it as the monitor shows it. Every file is
// replaced atomically, as picshow's export is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/options.h"

// The screen: 640 × 200 colour numbers, row by row.
using Screen = std::vector<uint8_t>;

// The file colour that picshow's thresholds turn into screen colour `colour` (not 8,
// which no file colour reaches), as 0xRRGGBB.
uint32_t file_colour(int colour);

// The colours `kind` can hold, as a mask of colour numbers.
uint16_t colours_of(OutputKind kind);

// What the output shows once picshow or scrshow puts it on the screen: a plane
// image file leaves out the last eight pixels of line 199, which show colour 0.
void as_shown(OutputKind kind, Screen* screen);

// The file's bytes.
std::vector<uint8_t> bitmap_file(const Screen& screen);
std::vector<uint8_t> plane_image_file(const Screen& screen);

// The screen at the monitor's 4:3 shape, `width` × `height` (4:3), as 0xFFRRGGBB
// pixels row by row.
std::vector<uint32_t> preview_pixels(const Screen& screen, int width, int height);

// The command line's (output_writing.cpp): the preview as an RGB PNG.
std::vector<uint8_t> preview_png(const Screen& screen, int width, int height);

// Writes `bytes` to `path` through the safe replacement; returns 0 or the error number.
int write_output(const std::string& path, const std::vector<uint8_t>& bytes);
