// Reducing the fitted picture to the colours the monitor shows: error diffusion in
// linear light, each pixel's colour the nearest there, the
// rows taken in alternating directions, the error spread by distance on the
// monitor, where a line below is 2.4 times as far as a pixel beside.
#pragma once

#include <cstdint>

#include "picprep/fitting.h"
#include "picprep/options.h"

constexpr int screen_colours = 16;
// The colours a BMP can reach through picshow's thresholds: all but dark grey (8).
constexpr uint16_t bitmap_colours = 0xFEFF;
constexpr uint16_t all_colours = 0xFFFF;

// The monitor's colour `colour` (0 to 15) in linear light, red, green, blue.
void screen_colour_linear(int colour, float rgb[3]);

// Writes the 640 × 200 colour numbers of the reduced picture, row by row, using only
// the colours whose bit is set in `allowed`. Error never crosses between the
// picture and its bars.
void reduce_colours(const FittedPicture& picture, uint16_t allowed, Dither dither, uint8_t* screen);
