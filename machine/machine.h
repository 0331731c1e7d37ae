// The services of the PC1512 that the programs rely on: the BIOS video and system
// calls, the I/O ports, the interrupt flag, the BIOS data area, the display memory
// window at segment 0xB800 and the DOS console. Nothing outside machine/ knows that
// these are provided by an emulated machine.
#pragma once

#include <cstdint>
#include <cstdio>

// Result of INT 15h with AX = 0x06FF, BX = 0.
struct SystemQuery {
    bool carry;
    uint16_t bx;
};

// Starts the machine the programs run on, as the PC1512_* environment variables
// choose it. On a bad setting prints one line on standard error and returns 0.
// `title` names the run (program and file) for the monitor window.
int machine_power_on(const char* title);

// Releases what the machine holds (the monitor window); the programs call it last.
void machine_power_off();

uint8_t bios_get_video_mode();
void bios_set_video_mode(uint8_t mode);
SystemQuery bios_system_query();

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

void interrupts_off();
void interrupts_on();

uint8_t bios_data_read(uint16_t offset);
void bios_data_write(uint16_t offset, uint8_t value);

// Display memory offsets 0 to 16383 of segment 0xB800.
uint8_t video_read(uint16_t offset);
void video_write(uint16_t offset, uint8_t value);

// A file the machine could not write: its name and the error number (0: none).
struct FileFailure {
    const char* name;
    int error;
};

// The screenshot (PC1512_SCREENSHOT) that a key wait could not write, if any. The
// program reports it once the previous mode is back, and the run fails.
FileFailure machine_screenshot_failure();

#ifdef __MSDOS__
/* DOS shows names as they are, and writes no file of its own. */
#define machine_shown_name(name) (name)
#define machine_files_apart(input, input_kind, export_name, console_used) 1
#else
/* The name (a file's or a setting's) as a message shows it: unchanged when all its
   characters print, else quoted on one line so that the terminal runs none of it as
   a control sequence. Valid until the next call. */
const char* machine_shown_name(const char* name);

/* Whether the files of the run are apart from those the machine writes itself: the
   screenshot never over `input` (the open file the program reads, `input_kind` naming
   it in the message, "the bitmap") nor over `export_name` (null when none), and when
   `console_used` (the program writes to the console) neither the export nor the
   screenshot over the file standard output writes to. Returns 1 when they are apart;
   0 after one line on standard error. */
int machine_files_apart(FILE* input, const char* input_kind, const char* export_name,
                        int console_used);
#endif

// Waits for one key without echo; the key is not used.
void console_wait_key();
// Direct console output; "\n" goes out as the host's line end.
void console_write(const char* text);
// Flushes and closes standard output at the end of the run. Returns 0, or the error
// number of the first console write, flush or close that failed.
int console_close();
