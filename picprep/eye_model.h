// How the eye sees a picture on the PC1512's monitor, as a measure of how far a screen
// is from the picture it stands for: S-CIELAB (Zhang and Wandell). Both pictures are
// taken at the monitor's 4:3 shape, a screen pixel 1 column wide and 2.4 tall, in
// linear light; each is turned into three opponent channels (light and dark,
// red and green, blue and yellow), each channel blurred by its sum of Gaussians as
// the eye blurs it at a given number of screen columns per degree of view, then
// back to CIE XYZ and CIELAB; the distance is the mean CIEDE2000 over the samples.
// The search that refines a screen uses the same channels and blurs.
#pragma once

#include <cstdint>
#include <vector>

// The height of a screen pixel in screen columns when the monitor shows the 640 × 200
// screen at 4:3: 480 / 200.
constexpr double screen_pixel_height = 2.4;

constexpr int eye_channels = 3;  // light and dark, red and green, blue and yellow

// One Gaussian of a channel's blur: exp(-(x² + y²) / spread²), normalised to a sum of
// 1 and weighted; the spread in degrees of view.
struct EyeGaussian {
    double weight;
    double spread;
};

// A channel's blur: its Gaussians' weights add up to 1, so an even area keeps its
// colour.
struct EyeBlur {
    int count;
    EyeGaussian terms[3];
};

extern const EyeBlur eye_blurs[eye_channels];

// Linear-light sRGB (0 to 1) to the opponent channels, and the channels back to CIE
// XYZ (D65, white Y = 1).
void opponent_from_linear(const float rgb[3], double opponent[3]);
void xyz_from_opponent(const double opponent[3], double xyz[3]);

// CIELAB of an XYZ colour, relative to the white of linear RGB (1, 1, 1).
void lab_from_xyz(const double xyz[3], double lab[3]);

// How CIELAB moves with XYZ at `xyz`: derivative[r][c] is the change of L*, a* or b*
// (r) per unit of X, Y or Z (c).
void lab_derivative(const double xyz[3], double derivative[3][3]);

// The CIEDE2000 colour difference of two CIELAB colours.
double ciede2000(const double lab1[3], const double lab2[3]);

// An sRGB component (0 to 255) in linear light, and the monitor's colour `colour`
// (0 to 15) in linear-light RGB.
float linear_from_srgb(int component);
void monitor_linear(int colour, float rgb[3]);

// A picture as the eye takes it in: linear-light RGB, 3 floats a sample, row by row,
// on square samples at the monitor's 4:3 shape.
struct SeenPicture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

// The screen (640 × 200 colour numbers, row by row) as the monitor shows it in a
// `width` × `height` picture of 4:3: each screen pixel covers exactly its share, and
// a sample on a boundary mixes the two in linear light.
SeenPicture see_screen(const uint8_t* screen, int width, int height);

// A 640 × 200 linear-light picture (3 floats a pixel), each pixel stretched as a
// screen pixel is.
SeenPicture see_fitted(const float* picture, int width, int height);

// A picture after the eye's blur, in CIELAB (3 floats a sample), at
// `columns_per_degree` screen columns in one degree of view.
struct EyeImage {
    int width = 0;
    int height = 0;
    std::vector<float> lab;
};

EyeImage eye_image(const SeenPicture& picture, double columns_per_degree);

// The mean CIEDE2000 between two eye images of the same size; -1 when the sizes differ.
double eye_difference(const EyeImage& a, const EyeImage& b);
