// The diffusion first; the search starts from it ("none" asks for the nearest
// colours alone). The bars keep the diffusion's colours: the search would put dots
// in them to soften the picture's edge, and a frame around a picture should stay
// plain.
#include "picprep/preparation.h"

#include "picprep/colour_reduction.h"
#include "picprep/screen_search.h"

namespace {

void keep_bars(const Rectangle& picture, const Screen& from, Screen* screen) {
    for (int y = 0; y < fitted_height; ++y) {
        for (int x = 0; x < fitted_width; ++x) {
            const bool inside = x >= picture.left && x < picture.left + picture.width &&
                                y >= picture.top && y < picture.top + picture.height;
            const size_t at = size_t(y) * fitted_width + size_t(x);
            (*screen)[at] = inside ? (*screen)[at] : from[at];
        }
    }
}

}  // namespace

Screen prepare_screen(const FittedPicture& picture, OutputKind kind, const Options& o) {
    const uint16_t allowed = colours_of(kind);
    Screen screen(size_t(fitted_width) * fitted_height);
    reduce_colours(picture, allowed, o.dither, screen.data());
    if (o.passes > 0 && o.dither != Dither::none) {
        const Screen diffused = screen;
        refine_screen(picture.linear.data(), screen.data(), allowed, search_columns_per_degree,
                      o.passes);
        keep_bars(picture.picture, diffused, &screen);
    }
    as_shown(kind, &screen);
    return screen;
}
