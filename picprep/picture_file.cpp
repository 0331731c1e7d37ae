// Fitting a picture file: the placement worked out from the upright picture's size,
// the decode shrunk where the format allows while keeping at least twice the pixels
// the resampling needs, then the decoded rows handed, as libvips decodes them, to
// the fitting the web page shares. An 8-bit sRGB picture goes as it is stored, so that the command
// line and the page give the same screen for the same pixels; any other (a colour profile, 16 bits,
// CMYK, Lab) is taken to linear light and flattened by libvips first.
#include <algorithm>
#include <vector>

#include "picprep/fitting.h"
#include "picprep/reading.h"

namespace {

// What the decode may lose: it keeps at least this many times the pixels the
// resampled picture needs across and down, so that the resampling in linear light
// still does the real reduction.
constexpr double decode_margin = 2.0;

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

// The picture in linear light with its transparency over the background, three
// bands.
vips::VImage linear_flattened(const vips::VImage& image, uint32_t background) {
    vips::VImage linear;
    if (!image.has_alpha()) {
        linear = to_linear(image);
    } else {
        const std::vector<double> under = {linear_of(int(background >> 16 & 0xFF)),
                                           linear_of(int(background >> 8 & 0xFF)),
                                           linear_of(int(background & 0xFF))};
        const vips::VImage colour =
            to_linear(image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1)));
        const vips::VImage alpha = alpha_of(image);
        linear = colour * alpha + (1.0 - alpha) * under;
    }
    if (linear.bands() > 3) {
        linear = linear.extract_band(0, vips::VImage::option()->set("n", 3));
    }
    return linear.cast(VIPS_FORMAT_FLOAT);
}

// True for a picture whose stored values are 8-bit sRGB (or grey) as they are.
bool plain_srgb(const vips::VImage& image) {
    const VipsInterpretation i = image.interpretation();
    return image.format() == VIPS_FORMAT_UCHAR && image.get_typeof(VIPS_META_ICC_NAME) == 0 &&
           (i == VIPS_INTERPRETATION_sRGB || i == VIPS_INTERPRETATION_B_W) && image.bands() <= 4 &&
           (image.bands() != 2 || image.has_alpha());
}

vips::VImage as_rgba(vips::VImage image) {
    if (image.bands() <= 2) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return image.bands() == 3 ? image.bandjoin_const({255}) : image;
}

// The picture's rows as libvips decodes them, a strip at a time from the top: the
// fitting asks for them in order, and never holds the whole picture.
struct DecodedRows {
    vips::VRegion region;
    int width = 0, height = 0;
    int top = 0, count = 0;  // the strip the region holds now
};

constexpr int strip_rows = 64;

const void* decoded_row(void* rows, int y) {
    auto* d = static_cast<DecodedRows*>(rows);
    if (y < d->top || y >= d->top + d->count) {
        d->top = y;
        d->count = std::min(strip_rows, d->height - y);
        d->region.prepare(0, y, d->width, d->count);
    }
    return VIPS_REGION_ADDR(d->region.get_region(), 0, y);
}

std::string fit_decoded(const vips::VImage& image, Fit fit, uint32_t background,
                        FittedPicture* out) {
    const bool plain = plain_srgb(image);
    const vips::VImage pixels = plain ? as_rgba(image) : linear_flattened(image, background);
    DecodedRows rows{pixels.region(), pixels.width(), pixels.height(), 0, 0};
    DecodedPicture decoded;
    decoded.width = image.width();
    decoded.height = image.height();
    decoded.orientation = orientation_of(image);
    decoded.row = decoded_row;
    decoded.rows = &rows;
    decoded.row_kind = plain ? PixelKind::rgba : PixelKind::linear;
    if (pixels.width() != decoded.width || pixels.height() != decoded.height ||
        pixels.bands() != (plain ? 4 : 3)) {
        return "cannot be decoded";
    }
    fit_picture(decoded, fit, background, out);
    return "";
}

}  // namespace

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
        return fit_decoded(image, fit, background, out);
    } catch (const vips::VError& e) {
        const std::string text = e.what();
        vips_error_clear();
        return picture_error_text(text.c_str());
    }
}
