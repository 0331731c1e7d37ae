// The web page's preparation, for its worker: the decoded picture's pixels are put
// in memory the page asks for here, fitted once, then each output's screen, file
// and preview are made by the same code as picprep's. The page calls one step at
// a time, so that it can show how far the work has gone between them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "picprep/fitting.h"
#include "picprep/outputs.h"
#include "picprep/preparation.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define EXPORTED extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define EXPORTED extern "C"
#endif

namespace {

// What the page asks for by number: the BMP, the plane image file, the preview.
enum Product { bitmap_product, plane_image_product, preview_product, product_count };

struct Work {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    FittedPicture fitted;
    Screen screens[2];
    std::vector<uint8_t> products[product_count];
};

Work work;

OutputKind kind_of(int product) {
    return product == plane_image_product ? OutputKind::plane_image : OutputKind::bitmap;
}

}  // namespace

// Memory for a `width` × `height` RGBA picture, row by row; null when it cannot be
// had.
EXPORTED uint8_t* picture_memory(int width, int height) {
    work = Work{};
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    work.width = width, work.height = height;
    work.rgba.resize(size_t(width) * size_t(height) * 4);
    return work.rgba.data();
}

// Fits the picture given; `fit` is 0 contain, 1 cover, 2 stretch.
EXPORTED void fit(int fit, uint32_t background) {
    DecodedPicture decoded;
    decoded.width = work.width, decoded.height = work.height;
    decoded.rgba = work.rgba.data();
    fit_picture(decoded, Fit(fit), background, &work.fitted);
    work.rgba = {};
}

// The screen and file of `product` (bitmap or plane image); `dither` is 0 none, 1
// Sierra Lite, 2 Floyd-Steinberg, 3 Sierra.
EXPORTED void prepare(int product, int dither, int passes) {
    Options options;
    options.dither = Dither(dither);
    options.passes = passes;
    Screen& screen = work.screens[product == plane_image_product];
    screen = prepare_screen(work.fitted, kind_of(product), options);
    work.products[product] =
        product == plane_image_product ? plane_image_file(screen) : bitmap_file(screen);
}

// The preview of `product`'s screen, `width` × `height` RGBA as a canvas holds it.
EXPORTED void preview(int product, int width, int height) {
    const std::vector<uint32_t> argb =
        preview_pixels(work.screens[product == plane_image_product], width, height);
    std::vector<uint8_t>& rgba = work.products[preview_product];
    rgba.resize(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgba[4 * i] = uint8_t(argb[i] >> 16);
        rgba[4 * i + 1] = uint8_t(argb[i] >> 8);
        rgba[4 * i + 2] = uint8_t(argb[i]);
        rgba[4 * i + 3] = 0xFF;
    }
}

EXPORTED const uint8_t* product_bytes(int product) {
    return work.products[product].data();
}

EXPORTED int product_size(int product) {
    return int(work.products[product].size());
}
