// Opening pictures: the loader libvips picks for the file, with sequential access
// and failure on the first error, the decode scale each loader offers, and the pixel
// limit checked on the header before any pixel is decoded.
#include "picprep/reading.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "picprep/bmp_decode.h"
#include "picprep/names.h"

namespace {

enum class Scaling {
    none,    // decoded at its full size
    shrink,  // by a whole power of two while decoding (JPEG)
    scale,   // by any factor (WebP down only; SVG and PDF either way)
};

struct LoaderScaling {
    const char* loader;
    Scaling scaling;
    bool vector;
};

constexpr LoaderScaling loader_scalings[] = {
    {"VipsForeignLoadJpeg", Scaling::shrink, false},
    {"VipsForeignLoadWebp", Scaling::scale, false},
    {"VipsForeignLoadSvg", Scaling::scale, true},
    {"VipsForeignLoadPdf", Scaling::scale, true},
};

LoaderScaling scaling_of(const char* loader) {
    for (const LoaderScaling& s : loader_scalings) {
        if (std::strncmp(loader, s.loader, std::strlen(s.loader)) == 0) {
            return s;
        }
    }
    return {loader, Scaling::none, false};
}

vips::VOption* load_options() {
    return vips::VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_ERROR);
}

}  // namespace

std::string picture_error_text(const char* text) {
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t colon = line.find(": ");
        if (line.starts_with("Vips") && colon != std::string_view::npos &&
            line.substr(0, colon).find(' ') == std::string_view::npos) {
            line.remove_prefix(colon + 2);
        }
        if (line.empty() || out.find(line) != std::string::npos) {
            continue;
        }
        if (line.find("is not a known file format") != std::string_view::npos) {
            line = "not a picture in any format picprep reads";
        }
        out += out.empty() ? "" : "; ";
        out += line;
    }
    return out.empty() ? "cannot be read" : printable_text(out);
}

namespace {

std::string too_large(int width, int height) {
    char text[96];
    std::snprintf(text, sizeof text, "too large: %d x %d pixels (at most %.0f megapixels)", width,
                  height, picture_pixel_limit / 1e6);
    return text;
}

std::string load(const std::string& path, const LoaderScaling& s, double reduction,
                 vips::VImage* image) {
    vips::VOption* options = load_options();
    if (s.scaling == Scaling::shrink) {
        int shrink = 1;
        while (shrink < 8 && shrink * 2 <= reduction) {
            shrink *= 2;
        }
        options->set("shrink", shrink);
    } else if (s.scaling == Scaling::scale && (reduction > 1 || s.vector)) {
        options->set("scale", 1.0 / reduction);
    }
    *image = vips::VImage::new_from_file(path.c_str(), options);
    if (double(image->width()) * image->height() > picture_pixel_limit) {
        return too_large(image->width(), image->height());
    }
    return "";
}

}  // namespace

bool start_reading(const char* program, int threads) {
    if (VIPS_INIT(program) != 0) {
        return false;
    }
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    vips_operation_block_set("VipsForeignSaveMagick", TRUE);
    vips_cache_set_max(0);
    vips_concurrency_set(threads);
    return true;
}

std::string open_picture(const std::string& path, double reduction, vips::VImage* image) {
    std::string reason;
    if (is_bmp_file(path, &reason)) {
        return reason.empty() ? decode_bmp(path, bmp_pixel_limit, image) : reason;
    }
    if (!reason.empty()) {
        return reason;
    }
    const char* loader = vips_foreign_find_load(path.c_str());
    if (loader == nullptr) {
        const std::string text = picture_error_text(vips_error_buffer());
        vips_error_clear();
        return text;
    }
    const LoaderScaling s = scaling_of(loader);
    try {
        // The header alone says how large the full picture is: a vector picture's
        // scale or a shrink that would pass the limit is worked out from it.
        vips::VImage header = vips::VImage::new_from_file(path.c_str(), load_options());
        const double pixels = double(header.width()) * header.height();
        if (s.vector && pixels / (reduction * reduction) > picture_pixel_limit) {
            reduction = std::sqrt(pixels / picture_pixel_limit) * 1.001;
        }
        if (s.scaling == Scaling::none || (reduction < 2 && !s.vector)) {
            *image = header;
            return pixels > picture_pixel_limit ? too_large(header.width(), header.height()) : "";
        }
        return load(path, s, reduction, image);
    } catch (const vips::VError& e) {
        reason = picture_error_text(e.what());
        vips_error_clear();
        return reason;
    }
}
