// Fitting: the placement worked out from the upright picture's size, the decode
// shrunk where the format allows while keeping at least twice the pixels the
// resampling needs, then, in libvips, linear light, flattening, the resampling
// (Lanczos 3, separate horizontal and vertical scales for the tall pixels) and the
// turn upright, which comes last so that the small picture is turned, not the big.
#include "picprep/fitting.h"

#include <algorithm>
#include <cmath>

#include "picprep/reading.h"

namespace {

// What the decode may lose: it keeps at least this many times the pixels the
// resampled picture needs across and down, so that the resampling in linear light
// still does the real reduction.
constexpr double decode_margin = 2.0;

bool turned_sideways(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

int orientation_of(const vips::VImage& image) {
    return image.get_typeof(VIPS_META_ORIENTATION) != 0 ? image.get_int(VIPS_META_ORIENTATION) : 1;
}

// The colour bands of a picture of any interpretation in linear-light sRGB.
vips::VImage to_linear(vips::VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        try {
            // Through lcms to 16-bit sRGB, then to linear light by the sRGB curve:
            // the PCS is D50, which libvips's own Lab to sRGB would not adapt.
            return image
                .icc_transform("srgb",
                               vips::VImage::option()->set("embedded", true)->set("depth", 16))
                .colourspace(VIPS_INTERPRETATION_scRGB);
        } catch (const vips::VError&) {
            // A profile lcms cannot use is ignored: the picture is taken as sRGB.
            vips_error_clear();
            image.remove(VIPS_META_ICC_NAME);
        }
    }
    return image.colourspace(VIPS_INTERPRETATION_scRGB);
}

// The alpha band from 0 to 1: taken from the picture as stored, since libvips's
// colour conversions scale it differently on different paths.
vips::VImage alpha_of(const vips::VImage& image) {
    const VipsBandFormat format = image.format();
    const double full = format == VIPS_FORMAT_USHORT                                  ? 65535.0
                        : format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE ? 1.0
                                                                                      : 255.0;
    return image.extract_band(image.bands() - 1).cast(VIPS_FORMAT_FLOAT) / full;
}

// The picture in linear light with its transparency over the background: a soft
// edge mixes the light of both, as the eye would see the picture laid over that
// colour.
vips::VImage linear_flattened(const vips::VImage& image, uint32_t background) {
    if (!image.has_alpha()) {
        return to_linear(image);
    }
    const std::vector<double> under = {linear_of(int(background >> 16 & 0xFF)),
                                       linear_of(int(background >> 8 & 0xFF)),
                                       linear_of(int(background & 0xFF))};
    const vips::VImage colour =
        to_linear(image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1)));
    const vips::VImage alpha = alpha_of(image);
    return colour * alpha + (1.0 - alpha) * under;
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

// The resampled picture copied into its place; a cover fit's overflow is cut off
// around the centre.
void place(const std::vector<float>& pixels, const Placement& p, FittedPicture* out) {
    const Rectangle& r = p.on_screen;
    const int skip_x = (p.resized_width - r.width) / 2;
    const int skip_y = (p.resized_height - r.height) / 2;
    for (int y = 0; y < r.height; ++y) {
        const float* from =
            &pixels[(size_t(y + skip_y) * size_t(p.resized_width) + size_t(skip_x)) * 3];
        float* to = &out->linear[(size_t(y + r.top) * fitted_width + size_t(r.left)) * 3];
        std::copy(from, from + size_t(r.width) * 3, to);
    }
    out->picture = r;
}

std::string resample(vips::VImage image, const Placement& p, uint32_t background,
                     FittedPicture* out) {
    const int orientation = orientation_of(image);
    const bool sideways = turned_sideways(orientation);
    vips::VImage linear = linear_flattened(image, background);
    if (linear.bands() > 3) {
        linear = linear.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    // The picture lies on its side in the file: its width on the screen is its height
    // in the file.
    const int across = sideways ? p.resized_height : p.resized_width;
    const int down = sideways ? p.resized_width : p.resized_height;
    vips::VImage resized =
        linear.resize(double(across) / linear.width(),
                      vips::VImage::option()->set("vscale", double(down) / linear.height()));
    // The resize rounds its size; the exact size is cut or padded by repeating edges.
    if (resized.width() != across || resized.height() != down) {
        resized = resized.embed(0, 0, across, down,
                                vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    resized = resized.cast(VIPS_FORMAT_FLOAT).copy_memory();
    if (orientation != 1) {
        resized.set(VIPS_META_ORIENTATION, orientation);
        resized = resized.autorot();
    }
    size_t size = 0;
    float* data = static_cast<float*>(resized.write_to_memory(&size));
    std::vector<float> pixels(data, data + size / sizeof(float));
    g_free(data);
    if (pixels.size() != size_t(p.resized_width) * size_t(p.resized_height) * 3) {
        return "cannot be resampled";
    }
    fill_background(out, background);
    place(pixels, p, out);
    return "";
}

}  // namespace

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

std::string fit_picture_file(const std::string& path, Fit fit, uint32_t background,
                             FittedPicture* out) {
    vips::VImage image;
    std::string reason = open_picture(path, 1.0, &image, true);
    if (!reason.empty()) {
        return reason;
    }
    try {
        const bool sideways = turned_sideways(orientation_of(image));
        const int width = sideways ? image.height() : image.width();
        const int height = sideways ? image.width() : image.height();
        const Placement p = place_picture(width, height, fit);
        const double reduction =
            std::min(double(width) / p.resized_width, double(height) / p.resized_height) /
            decode_margin;
        if (!decoded_whole(image)) {
            reason = open_picture(path, reduction, &image);
            if (!reason.empty()) {
                return reason;
            }
        }
        return resample(image, p, background, out);
    } catch (const vips::VError& e) {
        const std::string text = e.what();
        vips_error_clear();
        return picture_error_text(text.c_str());
    }
}
