// Refining a screen against the eye: a direct binary search that changes one pixel's
// colour, or swaps the colours of two neighbours, wherever that lowers the squared
// difference between the screen and the picture blurred as the eye blurs them at a
// given viewing distance, measured in a space linear in light so that each area keeps
// the colour it is seen as.
#pragma once

#include <cstdint>

// The viewing distance the search is tuned at, in screen columns per degree of view
// (28.3 is a 24 cm wide picture seen from 60 cm): searched a little nearer than that,
// at 22, a screen comes out better at 20 and at 28.3 and a shade less so at 40.
constexpr double search_columns_per_degree = 22;

// At most this many passes: a screen started from a good diffusion settles in four or
// five, one from a poorer diffusion goes on gaining for longer.
constexpr int search_passes = 16;

// `picture`: the fitted picture, 640 × 200 linear-light RGB (3 floats a pixel, 0 to 1,
// row by row). `screen`: 640 × 200 colour numbers 0 to 15, on entry a good error
// diffusion of the picture, on return the refined screen. `allowed`: bit c set when
// colour c may be used (colour 8 is out of reach of a bitmap). The eye is modelled at
// `columns_per_degree` screen columns in one degree of view; at most `passes` passes
// are made over the screen, fewer when one changes almost nothing. Returns the number
// of pixel changes kept (a swap changes two).
long refine_screen(const float* picture, uint8_t* screen, uint16_t allowed,
                   double columns_per_degree, int passes);
