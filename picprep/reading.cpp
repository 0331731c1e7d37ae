// Opening pictures: the loader libvips picks for the file, with sequential access
// and failure on the first error, the decode scale each loader offers, and the pixel
// limit checked on the header before any pixel is decoded.
#include "picprep/reading.h"

#include <gmodule.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The picture being opened: libvips's messages name it, and a newline in its name must
// not break the message into lines of its own.
std::string opened_path;

// `text` with each mention of the picture's name in its printable form.
std::string with_printable_name(const char* text) {
    std::string out = text;
    if (opened_path.empty()) {
        return out;
    }
    const std::string shown = printable_name(opened_path);
    for (size_t at = out.find(opened_path); at != std::string::npos;
         at = out.find(opened_path, at + shown.size())) {
        out.replace(at, opened_path.size(), shown);
    }
    return out;
}

}  // namespace

std::string picture_error_text(const char* raw) {
    const std::string named = with_printable_name(raw);
    std::string out;
    std::string_view rest = named;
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
        // A format picprep does not trust (CSV, text matrices) is one it does not read.
        if (line.find("is not a known file format") != std::string_view::npos ||
            line.find("operation is blocked") != std::string_view::npos) {
            line = "not a picture in any format picprep reads";
        }
        out += out.empty() ? "" : "; ";
        out += line;
    }
    return out.empty() ? "cannot be read" : printable_text(out);
}

namespace {

// The format modules picprep loads: HEIF and AVIF, PDF, JPEG XL.
constexpr const char* format_modules[] = {"vips-heif", "vips-poppler", "vips-jxl"};

// A prefix for libvips with no module directory under it (and no translations, so
// its messages stay as picprep reads them).
constexpr const char* no_modules_home = "/dev/null";

// The metadata that marks a picture decoded whole.
constexpr const char* whole_mark = "picprep-decoded-whole";

// The reason for an input that is not a regular file.
constexpr const char* not_a_file =
    "not a regular file: picprep reads pictures from files, "
    "not pipes or devices";

// The scales the SVG and PDF loaders take.
constexpr double smallest_scale = 0.001;
constexpr double largest_scale = 1000;

std::string too_large(int width, int height, double limit) {
    char text[96];
    std::snprintf(text, sizeof text, "too large: %d x %d pixels (at most %.0f megapixels)", width,
                  height, limit / 1e6);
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
    } else {
        options->set("scale", 1.0 / reduction);
    }
    *image = vips::VImage::new_from_file(path.c_str(), options);
    if (double(image->width()) * image->height() > picture_pixel_limit) {
        return too_large(image->width(), image->height(), picture_pixel_limit);
    }
    return "";
}

// A BMP through picprep's own reader, handed to libvips as an sRGB picture in memory.
std::string open_bmp(const std::string& path, vips::VImage* image) {
    DecodedBmp bmp;
    const std::string reason = read_bmp_file(path, bmp_pixel_limit, &bmp);
    if (!reason.empty()) {
        return reason;
    }
    VipsImage* copied = vips_image_new_from_memory_copy(
        bmp.pixels.data(), bmp.pixels.size(), bmp.width, bmp.height, bmp.bands, VIPS_FORMAT_UCHAR);
    if (copied == nullptr) {
        vips_error_clear();
        return "out of memory";
    }
    copied->Type = VIPS_INTERPRETATION_sRGB;
    *image = vips::VImage(copied);
    image->set(whole_mark, 1);
    return "";
}

// libvips's warnings (a tile that failed, after the error that says why) would be
// lines of their own: the error is the one message.
void quiet_log(const char*, GLogLevelFlags, const char*, void*) {}

// libvips loads every module in its module directory as it starts, and Debian's
// has one that brings in ImageMagick's library: libvips is pointed at a directory
// that holds none, and picprep loads the modules of the formats it reads itself,
// once, the first time a picture is in none of the formats libvips has built in
// (they and their libraries cost a third of a small JPEG's run).
std::once_flag modules_loaded;

void load_format_modules() {
    for (const char* name : format_modules) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/vips-modules-%d.%d/%s.so", PICPREP_VIPS_LIBDIR,
                      VIPS_MAJOR_VERSION, VIPS_MINOR_VERSION, name);
        // A module registers its formats as it is opened and stays; one that is not
        // installed leaves its formats unread.
        g_module_open(path, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    }
}

// The number of colour channels a colour profile is made for, from its header's data
// colour space: grey 1, CMYK 4, the others (RGB, Lab, ...) 3; 0 when too short.
int profile_channels(const vips::VImage& image) {
    size_t size = 0;
    const void* data = nullptr;
    if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size) != 0 ||
        size < 20) {
        vips_error_clear();
        return 0;
    }
    const char* space = static_cast<const char*>(data) + 16;
    return std::memcmp(space, "GRAY", 4) == 0 ? 1 : std::memcmp(space, "CMYK", 4) == 0 ? 4 : 3;
}

int colour_channels(const vips::VImage& image) {
    const VipsInterpretation i = image.interpretation();
    return i == VIPS_INTERPRETATION_CMYK                                     ? 4
           : i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16 ? 1
                                                                             : 3;
}

// The picture as fitting takes it. A colour profile made for another number of
// channels than the picture has is dropped, as one lcms cannot use is. A PFM's float
// samples are linear light from 0 to 1, as a float TIFF's are, but its loader marks
// them as sRGB: they are marked as linear light, a grey one with its value in all three.
vips::VImage as_read(vips::VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0 &&
        profile_channels(image) != colour_channels(image)) {
        image = image.copy();
        image.remove(VIPS_META_ICC_NAME);
    }
    const bool pfm = image.get_typeof(VIPS_META_LOADER) != 0 &&
                     std::strcmp(image.get_string(VIPS_META_LOADER), "ppmload") == 0;
    if (pfm && image.format() == VIPS_FORMAT_FLOAT) {
        if (image.bands() == 1) {
            image = vips::VImage::bandjoin({image, image, image});
        }
        image =
            image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_scRGB));
    }
    return image;
}

}  // namespace

bool start_reading(const char* program, int threads) {
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), quiet_log,
                      nullptr);
    setenv("VIPSHOME", no_modules_home, 1);
    if (VIPS_INIT(program) != 0) {
        return false;
    }
    // The loaders libvips does not trust with hostile files stay blocked, but for
    // SVG, PDF and PNM, which picprep reads with its limits; ImageMagick's are
    // blocked in any case (BMP has a reader of picprep's own).
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadSvg", FALSE);
    vips_operation_block_set("VipsForeignLoadPdf", FALSE);
    vips_operation_block_set("VipsForeignLoadPpm", FALSE);
    vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    // The matrix loader reads any text of numbers as a picture, as the CSV one (untrusted)
    // reads any text of values.
    vips_operation_block_set("VipsForeignLoadMatrix", TRUE);
    vips_operation_block_set("VipsForeignSaveMagick", TRUE);
    vips_cache_set_max(0);
    vips_concurrency_set(threads);
    return true;
}

std::string regular_file_reason(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::strerror(EISDIR);
    }
    return S_ISREG(status.st_mode) ? "" : not_a_file;
}

std::string open_picture(const std::string& path, double reduction, vips::VImage* image,
                         bool header_only) {
    opened_path = path;
    std::string reason = regular_file_reason(path);
    if (!reason.empty()) {
        return reason;
    }
    if (is_bmp_file(path, &reason)) {
        if (!reason.empty()) {
            return reason;
        }
        return open_bmp(path, image);
    }
    if (!reason.empty()) {
        return reason;
    }
    const char* loader = vips_foreign_find_load(path.c_str());
    if (loader == nullptr) {
        std::call_once(modules_loaded, load_format_modules);
        vips_error_clear();
        loader = vips_foreign_find_load(path.c_str());
    }
    if (loader == nullptr) {
        const std::string text = picture_error_text(vips_error_buffer());
        vips_error_clear();
        return text;
    }
    const LoaderScaling s = scaling_of(loader);
    try {
        vips::VImage header = vips::VImage::new_from_file(path.c_str(), load_options());
        if (header_only) {
            *image = header;
            return "";
        }
        if (s.vector) {
            // Rendered at the scale asked for, within what the loader takes; a picture
            // that would still be too large to render there is refused unrendered.
            const double scale = std::clamp(1.0 / reduction, smallest_scale, largest_scale);
            const double pixels = double(header.width()) * header.height() * scale * scale;
            if (pixels > vector_pixel_limit) {
                return too_large(header.width(), header.height(), vector_pixel_limit);
            }
            *image = as_read(
                vips::VImage::new_from_file(path.c_str(), load_options()->set("scale", scale)));
            return "";
        }
        // libjpeg keeps every coefficient of a progressive JPEG at its full size, however
        // much it is shrunk while decoding.
        if (s.scaling == Scaling::shrink && header.get_typeof("interlaced") != 0 &&
            header.get_int("interlaced") != 0 &&
            double(header.width()) * header.height() > whole_pixel_limit) {
            return too_large(header.width(), header.height(), whole_pixel_limit);
        }
        if (s.scaling == Scaling::none || reduction < 2) {
            *image = as_read(header);
            return double(header.width()) * header.height() > picture_pixel_limit
                       ? too_large(header.width(), header.height(), picture_pixel_limit)
                       : "";
        }
        reason = load(path, s, reduction, image);
        *image = as_read(*image);
        return reason;
    } catch (const vips::VError& e) {
        reason = picture_error_text(e.what());
        vips_error_clear();
        return reason;
    }
}

bool decoded_whole(const vips::VImage& image) {
    return image.get_typeof(whole_mark) != 0;
}
