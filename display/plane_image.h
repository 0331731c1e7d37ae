/* The plane image: one plane's display memory, offsets 0 to 16190, as the plane
   image file stores it. */
#ifndef DISPLAY_PLANE_IMAGE_H
#define DISPLAY_PLANE_IMAGE_H

#include "machine/registers.h"
#include "machine/types.h"

/* 0x3F3F bytes: the even lines, the 192 bytes between the banks and the odd lines up
   to the one before the last byte of line 199. That byte, at 16191 (the last eight
   pixels of line 199), is never part of a plane image. */
#define plane_image_size (odd_line_bank + (screen_height / 2) * bytes_per_line - 1)
#define plane_image_planes plane_count
/* The plane image file: planes 0 to 3 back to back, nothing else (64764 bytes, past
   a 16-bit int). */
#define plane_image_file_size ((int32_t)plane_image_size * plane_image_planes)

typedef struct PlaneImage {
    uint8_t bytes[plane_image_size];
} PlaneImage;

#endif
