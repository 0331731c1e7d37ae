/* The PC1512's display hardware as software meets it: the I/O ports of its CGA and
   plane registers with their bits, the BIOS data bytes that keep the last values
   written to them, the video modes the programs use and the way display memory
   holds the screen's lines. The emulation, the adaptor library and the viewer all
   take these numbers from here. */
#ifndef MACHINE_REGISTERS_H
#define MACHINE_REGISTERS_H

#include "machine/types.h"

/* ---- Adaptor identification: port 0x37A, read ----
     bit 5    1 when the PC1512 graphics adaptor is fitted */
#define adaptor_id_port 0x37A
#define adaptor_fitted_bit 0x20

/* ---- Mode select: port 0x3D8, write only ----
     bit 0    80-column text
     bit 1    graphics
     bit 2    colour burst off (monochrome)
     bit 3    video enable
     bit 4    640-dot graphics; with bit 1 on the PC1512: the 16-colour planar mode,
              in which the plane registers 0x3DD and 0x3DE take effect
     bit 5    blink
     bits 6-7 not used */
#define mode_select_port 0x3D8
#define mode_graphics 0x02
#define mode_monochrome 0x04
#define mode_video_enable 0x08
#define mode_high_resolution 0x10
#define mode_select_bits 0x3F
#define mode_sixteen_colour (mode_graphics | mode_high_resolution)

/* ---- Colour select: port 0x3D9, write only ----
     bits 0-3 16-colour mode: bit k shows plane k; CGA modes: background (320 dots)
              or foreground (640 dots) colour
     bit 4    bright foreground in the 320-dot four-colour mode
     bit 5    palette: 0 green, red, brown; 1 cyan, magenta, white
     bits 6-7 not used */
#define colour_select_port 0x3D9
#define colour_value_bits 0x0F
#define colour_bright_foreground 0x10
#define colour_palette_set 0x20
#define colour_select_bits 0x3F

/* ---- Status: port 0x3DA, read only ----
     bit 0    display inactive (horizontal or vertical retrace)
     bit 3    vertical retrace */
#define status_port 0x3DA
#define status_display_inactive 0x01
#define status_vertical_retrace 0x08

/* ---- Plane write mask: port 0x3DD, write only, 16-colour mode only ----
     bits 0-3 bit k: a write to display memory lands in plane k
     bits 4-7 not used
   Switching into the 16-colour mode sets it to 0x0F. */
#define write_mask_port 0x3DD
#define write_mask_bits 0x0F
#define all_planes 0x0F

/* ---- Plane read select: port 0x3DE, write only, 16-colour mode only ----
     bits 0-1 the plane a read of display memory returns
     bits 2-7 not used
   Leaving the 16-colour mode sets it to 0. */
#define read_select_port 0x3DE
#define read_select_bits 0x03

/* ---- Border: port 0x3DF, write only ----
     bits 0-3 the border colour
     bits 4-7 not used
   Switching into the 16-colour mode sets it to 0. */
#define border_port 0x3DF
#define border_bits 0x0F

/* ---- BIOS data area, segment 0x0040 ---- */
#define bios_video_mode_byte 0x49    /* current video mode */
#define bios_mode_select_byte 0x65   /* last value written to 0x3D8 */
#define bios_colour_select_byte 0x66 /* last value written to 0x3D9 */

/* ---- BIOS video modes ---- */
#define video_mode_colour_text 3 /* 80 × 25 colour text */
#define video_mode_first_graphics 4
#define video_mode_640_graphics 6 /* CGA 640 × 200, the last CGA mode */

/* ---- Display memory at segment 0xB800 ----
   Each of the four planes holds 16 KiB. A line is 80 bytes, eight pixels a byte with
   the most significant bit leftmost; even lines lie from offset 0, odd lines from
   0x2000. Planes 0 to 3 carry blue, green, red and intensity. */
#define screen_width 640
#define screen_height 200
#define bytes_per_line (screen_width / 8)
#define odd_line_bank 0x2000
#define plane_count 4
#define plane_bytes 16384

/* Display offset of the byte holding column x (0 to 639) of line y (0 to 199). */
#define screen_offset(x, y) \
    ((uint16_t)((x) / 8 + ((y) / 2) * bytes_per_line + (((y)&1) ? odd_line_bank : 0)))

#endif
