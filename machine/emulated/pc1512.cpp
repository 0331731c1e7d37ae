// The emulated PC1512 itself: its BIOS video and system services, the CGA and
// plane registers of its display adaptor, the four planes of display memory behind
// segment 0xB800, the BIOS data area and the processor's interrupt flag.
#include "machine/emulated/pc1512.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "machine/system_error.h"
#include "presentation/monitor_window.h"
#include "presentation/terminal_display.h"

namespace {

constexpr uint8_t unknown_port_value = 0xFF;

// The emulated beam: 16 reads of the status port make one frame, the last four of
// them in vertical retrace, so that any retrace wait ends within a frame.
constexpr uint32_t status_reads_per_frame = 16;
constexpr uint32_t retrace_reads = 4;

constexpr uint8_t last_cga_mode = video_mode_640_graphics;

// What a PC BIOS writes to the mode-select and colour-select registers, and
// stores at 0x65 and 0x66, for each CGA mode.
struct CgaModeValues {
    uint8_t mode_select;
    uint8_t colour_select;
};
constexpr CgaModeValues cga_mode_values[last_cga_mode + 1] = {
    {0x2C, 0x30}, {0x28, 0x30}, {0x2D, 0x30}, {0x29, 0x30},
    {0x2A, 0x30}, {0x2E, 0x30}, {0x1E, 0x3F},
};

bool adaptor_fitted() {
    return machine.kind == MachineKind::pc1512;
}

[[gnu::noinline]] void record_event(EventKind kind, uint16_t number, uint16_t value) {
    machine.record.push_back({kind, number, value, machine.interrupts_enabled});
}

// Spaces in attribute 7 through all planes: the first cell, then the cells so far
// copied after themselves, then the plane.
void fill_blank_text() {
    uint8_t* first = machine.planes[0];
    first[0] = ' ';
    first[1] = 0x07;
    for (int filled = 2; filled < plane_bytes; filled *= 2) {
        std::memcpy(first + filled, first, size_t(std::min(filled, plane_bytes - filled)));
    }
    for (int k = 1; k < plane_count; ++k) {
        std::memcpy(machine.planes[k], first, plane_bytes);
    }
}

// The BIOS clears the display on every mode set: graphics modes to 0, text modes
// to spaces in attribute 7, through all planes, or for a graphics mode only through
// the planes the write mask opens as the last program left it, where a test asks for
// that BIOS. A text mode's clear is made when display memory is next used
// (machine_make_text_clear).
void clear_display(uint8_t mode, uint8_t mask_left) {
    machine.text_clear_pending = mode < video_mode_first_graphics;
    if (machine.text_clear_pending) {
        return;
    }
    for (int plane = 0; plane < plane_count; ++plane) {
        if (!machine_bios_clears_through_mask || (mask_left >> plane & 1)) {
            std::memset(machine.planes[plane], 0, plane_bytes);
        }
    }
}

// In the 16-colour mode a write lands in every plane enabled by the write mask. In
// the CGA modes the adaptor writes all four planes alike. Without the adaptor there
// is one plane of display memory. Worked out whenever the mode or the mask changes,
// so that a write to display memory only tests its bits.
// A write mask that opens one plane, as drawing sets it for every byte it writes,
// names that plane's display memory here, so that the write is a single store.
uint8_t* const plane_of_mask[16] = {
    nullptr, machine.planes[0], machine.planes[1], nullptr, machine.planes[2], nullptr,
    nullptr, nullptr,           machine.planes[3], nullptr, nullptr,           nullptr,
    nullptr, nullptr,           nullptr,           nullptr,
};

void set_write_planes(uint8_t planes) {
    machine.write_planes = planes;
    machine.write_plane = plane_of_mask[planes & 0x0F];
}

void follow_write_planes() {
    set_write_planes(machine_planar_mode() ? machine.write_mask
                     : adaptor_fitted()    ? all_planes
                                           : 0x01);
}

// The PC1512's mode register also governs the plane registers: switching into the
// 16-colour mode opens every plane to writes and blacks the border, leaving it
// points reads back at plane 0.
void write_mode_select(uint8_t value) {
    const bool was_planar = machine_planar_mode();
    machine.mode_select = value & mode_select_bits;
    machine.planar = machine.kind == MachineKind::pc1512 &&
                     (machine.mode_select & mode_sixteen_colour) == mode_sixteen_colour;
    const bool planar = machine_planar_mode();
    if (planar && !was_planar) {
        machine.write_mask = all_planes;
        machine.border = 0;
    } else if (was_planar && !planar) {
        machine.read_select = 0;
        machine.read_plane = machine.planes[0];
    }
    follow_write_planes();
}

uint8_t read_status() {
    const uint32_t phase = machine.status_reads++ % status_reads_per_frame;
    if (phase >= status_reads_per_frame - retrace_reads) {
        return status_vertical_retrace | status_display_inactive;
    }
    return (phase & 1) ? status_display_inactive : 0;
}

}  // namespace

Pc1512 machine;
bool machine_keeps_record = false;
bool machine_keeps_key_wait_screen = false;
bool machine_keeps_key_wait_planes = false;
bool machine_bios_clears_through_mask = false;
bool machine_declines_direct_reads = false;

// Called last in a port access, so that the access itself stays a few instructions
// when no test keeps the record.
void machine_note(EventKind kind, uint16_t number, uint16_t value) {
    if (machine_keeps_record) {
        record_event(kind, number, value);
    }
}

void machine_reset(MachineKind kind) {
    machine.kind = kind;
    machine.key_source = KeySource::none;
    machine.interrupts_enabled = true;
    std::memset(machine.bios_data, 0, sizeof machine.bios_data);
    machine.video_mode = video_mode_colour_text;
    machine.bios_data[bios_video_mode_byte] = video_mode_colour_text;
    machine.bios_data[bios_mode_select_byte] = cga_mode_values[video_mode_colour_text].mode_select;
    machine.bios_data[bios_colour_select_byte] =
        cga_mode_values[video_mode_colour_text].colour_select;
    machine.mode_select = cga_mode_values[video_mode_colour_text].mode_select;
    machine.planar = false;
    machine.colour_select = cga_mode_values[video_mode_colour_text].colour_select;
    machine.write_mask = all_planes;
    machine.read_select = 0;
    machine.read_plane = machine.planes[0];
    machine.border = 0;
    machine.status_reads = 0;
    machine.mode_before_graphics = -1;
    follow_write_planes();
    clear_display(video_mode_colour_text, all_planes);
    machine.record.clear();
    machine.screenshot_path.clear();
    machine.screenshot_width = 0;
    machine.screenshot_height = 0;
    machine.screenshot_error = 0;
    machine.key_wait_screen.clear();
    if (machine_keeps_key_wait_planes) {
        // Ordinary runs never touch these 64 KiB, so their pages are never mapped.
        std::memset(machine.key_wait_planes, 0, sizeof machine.key_wait_planes);
    }
    machine.key_waits = 0;
}

void machine_make_text_clear() {
    if (machine.text_clear_pending) {
        machine.text_clear_pending = false;
        fill_blank_text();
    }
}

int machine_kind_from_name(const char* name, MachineKind* kind) {
    struct Name {
        const char* text;
        MachineKind kind;
    };
    static const Name names[] = {
        {"pc1512", MachineKind::pc1512},
        {"pc1512-no-adaptor", MachineKind::pc1512_no_adaptor},
        {"pc", MachineKind::pc},
    };
    for (const Name& n : names) {
        if (std::strcmp(name, n.text) == 0) {
            *kind = n.kind;
            return 1;
        }
    }
    return 0;
}

uint8_t bios_get_video_mode() {
    machine_note(EventKind::bios_call, 0x10, 0x0F00);
    return machine.video_mode;
}

void bios_set_video_mode(uint8_t mode) {
    machine_note(EventKind::bios_call, 0x10, mode);
    if (mode > last_cga_mode) {
        return;  // not a CGA mode: this BIOS leaves the display as it is
    }
    if (mode == video_mode_640_graphics && machine.video_mode != video_mode_640_graphics) {
        machine.mode_before_graphics = machine.video_mode;
    }
    const uint8_t mask_left = machine.write_mask;
    machine.video_mode = mode;
    machine.bios_data[bios_video_mode_byte] = mode;
    machine.bios_data[bios_mode_select_byte] = cga_mode_values[mode].mode_select;
    machine.bios_data[bios_colour_select_byte] = cga_mode_values[mode].colour_select;
    write_mode_select(cga_mode_values[mode].mode_select);
    machine.colour_select = cga_mode_values[mode].colour_select;
    clear_display(mode, mask_left);
    monitor_window_mode_set(mode >= video_mode_first_graphics);
    terminal_display_mode_set(mode >= video_mode_first_graphics);
}

SystemQuery bios_system_query() {
    machine_note(EventKind::bios_call, 0x15, 0x06FF);
    if (machine.kind == MachineKind::pc) {
        return {1, 0};
    }
    return {0, 0x1512};
}

uint8_t port_in(uint16_t port) {
    uint8_t value = unknown_port_value;
    switch (port) {
        case status_port:
            value = read_status();
            break;
        case adaptor_id_port:
            if (machine.kind != MachineKind::pc) {
                value = adaptor_fitted() ? adaptor_fitted_bit : 0x00;
            }
            break;
        default:
            break;  // write-only registers and absent devices read as 0xFF
    }
    machine_note(EventKind::port_read, port, value);
    return value;
}

// The plane registers are there only with the PC1512 adaptor, and the write mask and
// read select take writes only in the 16-colour mode, which needs the adaptor.
void port_out(uint16_t port, uint8_t value) {
    // The write mask changes four times for every eight pixels drawn: it goes first.
    if (port == write_mask_port) {
        if (machine_planar_mode()) {
            machine.write_mask = value & write_mask_bits;
            set_write_planes(machine.write_mask);
        }
        machine_note(EventKind::port_write, port, value);
        return;
    }
    switch (port) {
        case mode_select_port:
            write_mode_select(value);
            break;
        case colour_select_port:
            machine.colour_select = value & colour_select_bits;
            break;
        case read_select_port:
            if (machine_planar_mode()) {
                machine.read_select = value & read_select_bits;
                machine.read_plane = machine.planes[machine.read_select];
            }
            break;
        case border_port:
            if (adaptor_fitted()) {
                machine.border = value & border_bits;
            }
            break;
        default:
            break;
    }
    machine_note(EventKind::port_write, port, value);
}

void interrupts_off() {
    machine.interrupts_enabled = false;
}
void interrupts_on() {
    machine.interrupts_enabled = true;
}

uint8_t bios_data_read(uint16_t offset) {
    return machine.bios_data[offset % bios_data_size];
}

void bios_data_write(uint16_t offset, uint8_t value) {
    machine.bios_data[offset % bios_data_size] = value;
}

// In the 16-colour mode a read returns the plane chosen by the read select; the CGA
// modes, and a machine without the adaptor, read plane 0. The read select is 0
// outside the 16-colour mode: leaving it resets the register, and only that mode
// takes writes to it; read_plane follows it.
uint8_t video_read(uint16_t offset) {
    machine_make_text_clear();
    return machine.read_plane[offset % plane_bytes];
}

void video_write(uint16_t offset, uint8_t value) {
    machine_make_text_clear();
    offset %= plane_bytes;
    if (uint8_t* plane = machine.write_plane) {
        plane[offset] = value;
    } else {
        for (int k = 0; k < plane_count; ++k) {
            if (machine.write_planes & (1 << k)) {
                machine.planes[k][offset] = value;
            }
        }
    }
    if (monitor_window_shown) {
        monitor_window_video_written();
    }
}

// A block lands as its bytes one by one would; a block within the window, the
// common case, is copied whole into each plane it reaches.
void video_write_block(uint16_t offset, const uint8_t* bytes, uint16_t length) {
    machine_make_text_clear();
    offset %= plane_bytes;
    if (offset + length > plane_bytes) {
        for (uint16_t i = 0; i < length; ++i) {
            video_write(uint16_t(offset + i), bytes[i]);
        }
        return;
    }
    if (uint8_t* plane = machine.write_plane) {
        std::memcpy(plane + offset, bytes, length);
    } else {
        for (int k = 0; k < plane_count; ++k) {
            if (machine.write_planes & (1 << k)) {
                std::memcpy(machine.planes[k] + offset, bytes, length);
            }
        }
    }
    if (monitor_window_shown) {
        monitor_window_video_written(length);
    }
}

int32_t video_read_file(uint16_t offset, std::FILE* stream, uint16_t length, int* error) {
    machine_make_text_clear();
    offset %= plane_bytes;
    uint8_t* plane = machine.write_plane;
    if (machine_declines_direct_reads || plane == nullptr || offset + length > plane_bytes) {
        return -1;
    }
    const size_t got = std::fread(plane + offset, 1, length, stream);
    *error = std::ferror(stream) ? failed_call_error() : 0;
    if (monitor_window_shown) {
        monitor_window_video_written(length);
    }
    return int32_t(got);
}

// The host's programs read straight into display memory: no block outside their
// data is ever needed, so none is given and the calls on one are never made.
uint16_t far_block_take(uint16_t) {
    return 0;
}

void far_block_give_back(uint16_t) {}

uint16_t far_block_read(uint16_t, std::FILE*, uint16_t, int* error) {
    *error = 0;
    return 0;
}

void video_write_far(uint16_t, uint16_t, uint16_t, uint16_t) {}

void video_read_block(uint16_t offset, uint8_t* bytes, uint16_t length) {
    machine_make_text_clear();
    offset %= plane_bytes;
    if (offset + length > plane_bytes) {
        for (uint16_t i = 0; i < length; ++i) {
            bytes[i] = video_read(uint16_t(offset + i));
        }
        return;
    }
    std::memcpy(bytes, machine.read_plane + offset, length);
}
