// The monitor's RGBI palette: the colour each of the 16 colour numbers shows. Kept
// apart from the rest of the machine so that the picture preparation built for the
// web page has the monitor's colours without the emulated hardware.
#include <cstdint>

#include "machine/emulated/pc1512.h"

namespace {

constexpr uint32_t rgbi_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

}  // namespace

uint32_t machine_rgb(uint8_t colour) {
    return rgbi_palette[colour & 0x0F];
}
