/* The PC1512 display adaptor: detection, the switch into the 640 × 200 16-colour
   mode and back, the plane write mask and read select, the retrace wait and whole-
   plane copies between display memory and a plane image. */
#ifndef DISPLAY_ADAPTOR_H
#define DISPLAY_ADAPTOR_H

#include "display/plane_image.h"
#include "machine/types.h"

/* Adaptor state, all 0 at program start. */
extern int16_t adaptor_probed; /* 1 once detect_adaptor has run */
extern int16_t plain_cga;      /* 1 when no PC1512 adaptor was found */
extern int16_t saved_mode;     /* video mode read by the last enter_graphics */

/* Back to the state at program start (for in-process runs). */
void adaptor_reset(void);

/* 1 in the PC1512 state, the only one in which the plane registers are there. */
int16_t planes_available(void);

int16_t detect_adaptor(void);
void enter_graphics(void);
void leave_graphics(void);
void select_write_planes(int16_t mask);
void select_read_plane(int16_t plane);
int16_t wait_retrace(int16_t wait);
void write_port_3df(int16_t value);
/* One block move each, not a call per byte: on the 8086 that is 0.1 s a screen
   instead of more than a second. */
void save_plane(PlaneImage* buffer);
void load_plane(const PlaneImage* buffer);

#endif
