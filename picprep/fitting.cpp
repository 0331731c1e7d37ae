// Fitting decoded pixels: each stored row taken to linear light and laid over the
// background, the picture resampled at its stored orientation to the placement's
// size (turned sideways when it is stored on its side), only the part that lands on
// the screen, then turned upright, which comes last so that the small picture is
// turned, not the big one, and copied into its place on the screen.
#include "picprep/fitting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "picprep/resampling.h"

namespace {

struct RowContext {
    const DecodedPicture* picture;
    std::array<float, 256> linear;  // each 8-bit sRGB component in linear light
    float under[3];                 // the background in linear light
};

// Row `y` as stored, from memory or from the decoder.
const void* stored_row(const DecodedPicture& p, int y, size_t pixel_bytes) {
    if (p.row != nullptr) {
        return p.row(p.rows, y);
    }
    const auto* start = p.rgba != nullptr ? static_cast<const void*>(p.rgba) : p.linear;
    return static_cast<const uint8_t*>(start) + size_t(y) * size_t(p.width) * pixel_bytes;
}

void rgba_row(const void* context, int y, float* row) {
    const auto* c = static_cast<const RowContext*>(context);
    const auto* from = static_cast<const uint8_t*>(stored_row(*c->picture, y, 4));
    for (int x = 0; x < c->picture->width; ++x, from += 4, row += 3) {
        // A soft edge mixes the light of both, as the eye would see the picture laid
        // over that colour.
        const float alpha = from[3] / 255.0f;
        for (int i = 0; i < 3; ++i) {
            row[i] = c->linear[from[i]] * alpha + (1.0f - alpha) * c->under[i];
        }
    }
}

void linear_row(const void* context, int y, float* row) {
    const auto* c = static_cast<const RowContext*>(context);
    const auto* from = static_cast<const float*>(stored_row(*c->picture, y, 3 * sizeof(float)));
    std::copy_n(from, size_t(c->picture->width) * 3, row);
}

// Where upright pixel (x, y) lies in the picture as stored, `w` × `h`.
void stored_place(int orientation, int w, int h, int x, int y, int* sx, int* sy) {
    switch (orientation) {
        case 2:
            *sx = w - 1 - x, *sy = y;
            break;
        case 3:
            *sx = w - 1 - x, *sy = h - 1 - y;
            break;
        case 4:
            *sx = x, *sy = h - 1 - y;
            break;
        case 5:
            *sx = y, *sy = x;
            break;
        case 6:
            *sx = y, *sy = h - 1 - x;
            break;
        case 7:
            *sx = w - 1 - y, *sy = h - 1 - x;
            break;
        case 8:
            *sx = w - 1 - y, *sy = x;
            break;
        default:
            *sx = x, *sy = y;
            break;
    }
}

std::vector<float> turned_upright(const std::vector<float>& stored, int orientation, int w, int h) {
    if (orientation < 2 || orientation > 8) {
        return stored;
    }
    const bool sideways = turned_sideways(orientation);
    const int uw = sideways ? h : w, uh = sideways ? w : h;
    std::vector<float> upright(stored.size());
    for (int y = 0; y < uh; ++y) {
        for (int x = 0; x < uw; ++x) {
            int sx = 0, sy = 0;
            stored_place(orientation, w, h, x, y, &sx, &sy);
            std::copy_n(&stored[(size_t(sy) * size_t(w) + size_t(sx)) * 3], 3,
                        &upright[(size_t(y) * size_t(uw) + size_t(x)) * 3]);
        }
    }
    return upright;
}

void fill_background(FittedPicture* out, uint32_t background) {
    const float rgb[3] = {linear_of(int(background >> 16 & 0xFF)),
                          linear_of(int(background >> 8 & 0xFF)),
                          linear_of(int(background & 0xFF))};
    out->linear.resize(size_t(fitted_width) * fitted_height * 3);
    for (size_t i = 0; i < out->linear.size(); ++i) {
        out->linear[i] = rgb[i % 3];
    }
}

// The part of the resampled picture that lands on the screen, as stored: a cover
// fit's overflow is cut off around the centre of the upright picture.
OutputWindow stored_window(const Placement& p, int orientation, int across, int down) {
    const Rectangle& r = p.on_screen;
    const int skip_x = (p.resized_width - r.width) / 2;
    const int skip_y = (p.resized_height - r.height) / 2;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stored_place(orientation, across, down, skip_x, skip_y, &x0, &y0);
    stored_place(orientation, across, down, skip_x + r.width - 1, skip_y + r.height - 1, &x1, &y1);
    return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0) + 1, std::abs(y1 - y0) + 1};
}

// The kept picture, upright, copied into its place.
void place(const std::vector<float>& pixels, const Rectangle& r, FittedPicture* out) {
    for (int y = 0; y < r.height; ++y) {
        const float* from = &pixels[size_t(y) * size_t(r.width) * 3];
        float* to = &out->linear[(size_t(y + r.top) * fitted_width + size_t(r.left)) * 3];
        std::copy(from, from + size_t(r.width) * 3, to);
    }
    out->picture = r;
}

}  // namespace

bool turned_sideways(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

float linear_of(int component) {
    const double c = component / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

Placement place_picture(int width, int height, Fit fit) {
    // In screen columns: the screen is 640 wide and 200 × 2.4 = 480 tall.
    const double screen_w = fitted_width, screen_h = fitted_height * pixel_aspect;
    const double across = screen_w / width, down = screen_h / height;
    double scale = fit == Fit::contain ? std::min(across, down) : std::max(across, down);
    Placement p{};
    if (fit == Fit::stretch) {
        p.resized_width = fitted_width;
        p.resized_height = fitted_height;
    } else {
        p.resized_width = std::max(1, int(std::lround(width * scale)));
        p.resized_height = std::max(1, int(std::lround(height * scale / pixel_aspect)));
    }
    const int w = std::min(p.resized_width, fitted_width);
    const int h = std::min(p.resized_height, fitted_height);
    p.resized_width = fit == Fit::cover ? std::max(p.resized_width, w) : w;
    p.resized_height = fit == Fit::cover ? std::max(p.resized_height, h) : h;
    p.on_screen = {(fitted_width - w) / 2, (fitted_height - h) / 2, w, h};
    return p;
}

void fit_picture(const DecodedPicture& picture, Fit fit, uint32_t background, FittedPicture* out) {
    const bool sideways = turned_sideways(picture.orientation);
    const int width = sideways ? picture.height : picture.width;
    const int height = sideways ? picture.width : picture.height;
    const Placement p = place_picture(width, height, fit);
    RowContext context{&picture, {}, {}};
    for (int c = 0; c < 256; ++c) {
        context.linear[size_t(c)] = linear_of(c);
    }
    for (int i = 0; i < 3; ++i) {
        context.under[i] = linear_of(int(background >> (16 - 8 * i) & 0xFF));
    }
    // The picture lies on its side as stored: its width on the screen is its stored
    // height.
    const int across = sideways ? p.resized_height : p.resized_width;
    const int down = sideways ? p.resized_width : p.resized_height;
    const OutputWindow keep = stored_window(p, picture.orientation, across, down);
    const std::vector<float> stored = resample_linear(
        picture.rgba != nullptr || (picture.row != nullptr && picture.row_kind == PixelKind::rgba)
            ? rgba_row
            : linear_row,
        &context, picture.width, picture.height, across, down, keep);
    fill_background(out, background);
    place(turned_upright(stored, picture.orientation, keep.width, keep.height), p.on_screen, out);
}
