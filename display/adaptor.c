/* The PC1512 display adaptor library. It reaches the hardware only through the
   machine interface and keeps its state in three process-wide values: unprobed
   (both flags 0), PC1512 (probed, not plain CGA) and plain CGA (both 1). */
#include "display/adaptor.h"

#include "machine/machine.h"
#include "machine/registers.h"

int16_t adaptor_probed = 0;
int16_t plain_cga = 0;
int16_t saved_mode = 0;

void adaptor_reset(void) {
    adaptor_probed = 0;
    plain_cga = 0;
    saved_mode = 0;
}

int16_t planes_available(void) {
    return adaptor_probed == 1 && plain_cga == 0;
}

/* A PC1512 answers the INT 15h query with carry clear and a non-zero BX; its
   graphics adaptor then shows itself by bit 5 of port 0x37A. The status port is
   read first and its value dropped, so that the identification read comes straight
   after an access to the video chip; interrupts are off so that no interrupt
   handler's port access can fall between the two reads. */
int16_t detect_adaptor(void) {
    SystemQuery query;
    uint8_t id;
    query = bios_system_query();
    if (query.carry || query.bx == 0) {
        plain_cga = 1;
        adaptor_probed = 1;
        return 0;
    }
    interrupts_off();
    (void)port_in(status_port);
    id = port_in(adaptor_id_port);
    interrupts_on();
    adaptor_probed = 1;
    if (id & adaptor_fitted_bit) {
        return 1;
    }
    plain_cga = 1;
    return 0;
}

/* Zeros for clearing display memory a block at a time (uninitialised, so that the
   DOS programs' files do not hold them). */
static uint8_t cleared_block[256];

/* A BIOS mode set clears display memory only through the plane write mask as the
   last program left it (so DOSBox-X's PC1512 does), which may leave other planes
   holding that program's picture: every plane is cleared here once the mode is on. */
static void clear_planes(void) {
    uint16_t offset;
    select_write_planes(all_planes);
    for (offset = 0; offset < (uint16_t)plane_bytes; offset += sizeof cleared_block) {
        video_write_block(offset, cleared_block, sizeof cleared_block);
    }
}

/* Mode 6 is the CGA 640 × 200 mode; on the PC1512 the high-resolution bit of the
   mode-select register with all four planes enabled in the colour-select register
   makes it the 16-colour mode. The registers change during a retrace, and the BIOS
   data area keeps the last values written to them. The screen starts at colour 0
   in every plane. */
void enter_graphics(void) {
    uint8_t mode_select;
    if (adaptor_probed == 0) {
        return;
    }
    saved_mode = bios_get_video_mode();
    bios_set_video_mode(video_mode_640_graphics);
    if (plain_cga == 1) {
        return;
    }
    wait_retrace(1);
    interrupts_off();
    mode_select = (uint8_t)(bios_data_read(bios_mode_select_byte) | mode_high_resolution);
    bios_data_write(bios_mode_select_byte, mode_select);
    port_out(mode_select_port, mode_select);
    port_out(colour_select_port, all_planes);
    bios_data_write(bios_colour_select_byte, all_planes);
    interrupts_on();
    clear_planes();
}

/* The plane registers go back to all planes written and plane 0 read, so that the
   BIOS's mode set, and whatever runs next, meets them as after a reset. */
void leave_graphics(void) {
    if (planes_available()) {
        select_write_planes(all_planes);
        select_read_plane(0);
    }
    if (adaptor_probed == 1) {
        bios_set_video_mode((uint8_t)saved_mode);
    }
}

void select_write_planes(int16_t mask) {
    if (planes_available()) {
        port_out(write_mask_port, (uint8_t)(mask & write_mask_bits));
    }
}

void select_read_plane(int16_t plane) {
    if (planes_available()) {
        port_out(read_select_port, (uint8_t)(plane & read_select_bits));
    }
}

int16_t wait_retrace(int16_t wait) {
    if (adaptor_probed == 0) {
        return 0;
    }
    if (wait == 0) {
        return (int16_t)(port_in(status_port) & status_vertical_retrace);
    }
    while (port_in(status_port) & status_vertical_retrace) {
        /* the retrace in progress, if any, ends */
    }
    while (!(port_in(status_port) & status_vertical_retrace)) {
        /* the next retrace begins */
    }
    return 0;
}

void write_port_3df(int16_t value) {
    if (plain_cga == 0) {
        port_out(border_port, (uint8_t)(value & 0xFF));
    }
}

void save_plane(PlaneImage* buffer) {
    video_read_block(0, buffer->bytes, plane_image_size);
}

void load_plane(const PlaneImage* buffer) {
    video_write_block(0, buffer->bytes, plane_image_size);
}
