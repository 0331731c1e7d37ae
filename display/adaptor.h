// The PC1512 display adaptor: detection, the switch into the 640 × 200 16-colour
// mode and back, the plane write mask and read select, the retrace wait and whole-
// plane copies between display memory and a plane image.
#pragma once

#include <cstdint>

#include "display/plane_image.h"
#include "machine/machine.h"
#include "machine/registers.h"

// Adaptor state, all 0 at program start.
extern int16_t adaptor_probed;  // 1 once detect_adaptor has run
extern int16_t plain_cga;       // 1 when no PC1512 adaptor was found
extern int16_t saved_mode;      // video mode read by the last enter_graphics

// Back to the state at program start (for in-process runs).
void adaptor_reset();

// True in the PC1512 state, the only one in which the plane registers are there.
inline bool planes_available() {
    return adaptor_probed == 1 && plain_cga == 0;
}

int16_t detect_adaptor();
void enter_graphics();
void leave_graphics();
// Drawing selects a plane four times for every eight pixels, so this one is inline.
inline void select_write_planes(int16_t mask) {
    if (planes_available()) {
        port_out(write_mask_port, uint8_t(mask & write_mask_bits));
    }
}
void select_read_plane(int16_t plane);
int16_t wait_retrace(int16_t wait);
void write_port_3df(int16_t value);
void save_plane(PlaneImage* buffer);
void load_plane(const PlaneImage* buffer);
