// The emulated PC1512: one plain record holding the BIOS state, the display
// adaptor's registers and its four planes of display memory, with the ordered
// record of BIOS calls, port accesses and key waits that tests inspect. Only the
// machine layer and the tests include this file; the programs see machine.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/registers.h"

constexpr int bios_data_size = 256;

enum class MachineKind {
    pc1512,             // a PC1512 with its graphics adaptor
    pc1512_no_adaptor,  // the INT 15h query finds a PC1512, port 0x37A says no adaptor
    pc,                 // an ordinary PC: the INT 15h query answers carry set
};

// Where a key wait takes its key from.
enum class KeySource {
    none,      // in-process tests: the wait returns at once
    terminal,  // standard input, raw mode on a terminal, one byte otherwise
};

enum class EventKind { bios_call, port_write, port_read, key_wait };

struct MachineEvent {
    EventKind kind;
    uint16_t number;  // interrupt number (0x10, 0x15) or port
    uint16_t value;   // AX for a BIOS call, the byte for a port access
    bool interrupts_enabled;
};

struct Pc1512 {
    MachineKind kind;
    KeySource key_source;
    bool interrupts_enabled;
    uint8_t video_mode;
    uint8_t bios_data[bios_data_size];  // segment 0x0040
    uint8_t mode_select;                // mode_select_port
    uint8_t colour_select;              // colour_select_port
    uint8_t write_mask;                 // write_mask_port
    uint8_t read_select;                // read_select_port
    uint8_t border;                     // border_port
    uint8_t write_planes;               // the planes a display memory write reaches now
    uint8_t* write_plane;               // the one plane among them; null for several or none
    const uint8_t* read_plane;          // the plane a display memory read comes from
    bool planar;                        // the 16-colour mode: the adaptor and mode_select say so
    uint32_t status_reads;              // drives the emulated retrace of port 0x3DA
    int mode_before_graphics;           // the mode the last switch to mode 6 left; -1: none
    bool text_clear_pending;            // a text mode's clear still to be made in the planes
    std::vector<MachineEvent> record;
    std::string screenshot_path;  // empty: no screenshot at key waits
    int screenshot_width;         // 0: the screen's own 640 × 200
    int screenshot_height;
    int screenshot_error;                  // the first screenshot that failed; 0: none
    std::vector<uint8_t> key_wait_screen;  // colour numbers shown at the last key wait
    int key_waits;
    // The large parts last, so that everything above shares the first page of memory
    // with the start of display memory: a run touches one page fewer.
    uint8_t planes[plane_count][plane_bytes];
    uint8_t key_wait_planes[plane_count][plane_bytes];  // display memory at the last key wait
};

extern Pc1512 machine;

// Whether the machine keeps `record` for a test to inspect; ordinary runs do not, so
// their memory does not grow with the drawing.
extern bool machine_keeps_record;
// Whether each key wait keeps `key_wait_screen` (what the monitor shows) and
// `key_wait_planes` (display memory) for a test to inspect; ordinary runs do not
// spend the time.
extern bool machine_keeps_key_wait_screen;
extern bool machine_keeps_key_wait_planes;

// Whether the machine declines every faster way of drawing groups, as a host without
// AVX2 does, so that the shared C draws them all: tests set it to reach that path.
extern bool machine_declines_fast_groups;

// Whether the machine declines to read a file straight into display memory, as the
// DOS build always does, so that scrshow reads each plane through its own buffer:
// tests set it to reach that path.
extern bool machine_declines_direct_reads;

// Whether a graphics mode set clears display memory only through the write mask as
// the last program left it, as DOSBox-X's PC1512 BIOS does; a test sets it to see
// that the programs clear every plane themselves.
extern bool machine_bios_clears_through_mask;

// Adds an event to `record` when a test keeps it.
void machine_note(EventKind kind, uint16_t number, uint16_t value);

// Powers the emulated machine on afresh: text mode 3, clear planes, empty record.
void machine_reset(MachineKind kind);

// Makes the last text mode's clear of display memory, if it is still to be made: a
// text mode set leaves it until display memory is next used, since most runs start
// with a switch to the 16-colour mode, whose own clear comes first, and end in a text
// mode nothing reads. Whatever reads `planes` itself calls this first.
void machine_make_text_clear();

// Maps a PC1512_MACHINE value to its kind; returns 0 for an unknown name.
int machine_kind_from_name(const char* name, MachineKind* kind);

// True when the monitor shows the 16-colour planar picture. Every plane register
// access asks, so it is inline and kept up to date by every write to mode_select.
inline bool machine_planar_mode() {
    return machine.planar;
}

// The colour number (0 to 15) of every screen pixel, line by line, as the monitor
// shows it now: 640 × 200 bytes.
std::vector<uint8_t> machine_screen_colours();
// The same into `colours`, reusing the memory it holds: a test that keeps the screen
// at every key wait does not take a fresh 125 KiB each time.
void machine_fill_screen_colours(std::vector<uint8_t>& colours);

// The RGBI colour of a colour number, as 0xRRGGBB.
uint32_t machine_rgb(uint8_t colour);

// The bounds of a screenshot at the monitor's shape (PC1512_SCREENSHOT_SIZE): from a
// thumbnail to a 4K monitor's width, whose picture takes 44 MB while it is written.
constexpr int screenshot_min_width = 160;
constexpr int screenshot_max_width = 3840;

// Reads a screenshot size "WIDTHxHEIGHT": a 4:3 picture within the bounds, to the
// pixel as the window rounds it (960x720, or 1333x1000 as a 2200 × 1000 window shows
// it). Returns 0 for anything else.
int machine_screenshot_size_from_text(const char* text, int* width, int* height);

// Writes the screen as a PNG: 640 × 200 in the RGBI palette, or at the monitor's
// shape at screenshot_width × screenshot_height when those are set. Returns 0 or the
// error number of the first failure (ELIBACC: libpng cannot be loaded).
int machine_write_screenshot(const char* path);
// Appends to `png` the `width` × `height` colour numbers (a byte a pixel, row by row)
// as an indexed PNG of 4 bits a pixel in the RGBI palette: a picture of the screen
// for the terminal. Returns 0 or the error number (ELIBACC: libpng cannot be loaded;
// ENOMEM).
int machine_png_of_picture(const uint8_t* colours, int width, int height, std::string* png);
