/* The services of the PC1512 that the programs rely on: the BIOS video and system
   calls, the I/O ports, the interrupt flag, the BIOS data area, the display memory
   window at segment 0xB800 and the DOS console, and the run around a program. Only
   these are written twice: for DOS on the machine itself (machine/dos/) and for the
   host's emulated PC1512 (machine/emulated/). */
#ifndef MACHINE_MACHINE_H
#define MACHINE_MACHINE_H

#include <stdio.h>

#include "machine/types.h"

/* Result of INT 15h with AX = 0x06FF, BX = 0. */
typedef struct SystemQuery {
    int16_t carry; /* 1: carry set */
    uint16_t bx;
} SystemQuery;

/* A file the machine could not write: its name and the error number (0: none). */
typedef struct FileFailure {
    const char* name;
    int error;
} FileFailure;

/* The first call of every run. On the host, "--help" or "--version" as the only
   argument prints `usage` (with the host's settings) or the version of program
   `name` on standard output and returns 1: the run ends there with the console
   closed. Returns 0 when the program is to run. On DOS always 0. The host also
   arms here the end of a run whose own allocations fail: the previous video mode
   back, "Out of memory", status 1. */
int16_t machine_answer_option(const char* name, const char* usage, int argc, char** argv);

/* Starts the machine the program runs on (the host: as the PC1512_* environment
   variables choose it, the monitor window titled with the program `name` and the
   `file` it shows, which may be null). On a bad setting prints one line on standard
   error and returns 0; otherwise 1. */
int16_t machine_power_on(const char* name, const char* file);

/* Releases what the machine holds (the monitor window); called last. */
void machine_power_off(void);

/* INT 10h, AH = 0x0F: the current video mode (AL). */
uint8_t bios_get_video_mode(void);
/* INT 10h, AH = 0x00, AL = mode: mode 6 is 640 x 200 graphics; a mode read earlier
   can be set again. */
void bios_set_video_mode(uint8_t mode);
/* INT 15h with AX = 0x06FF, BX = 0: carry clear with a non-zero BX is the first sign
   of a PC1512. */
SystemQuery bios_system_query(void);

/* IN and OUT of one byte at an I/O port (registers.h lists those the programs use). */
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

/* CLI and STI: the processor's interrupt flag, around short register updates. */
void interrupts_off(void);
void interrupts_on(void);

/* A byte of the BIOS data area at segment 0x0040 (0x65, 0x66: the last values
   written to the mode-select and colour-select registers). */
uint8_t bios_data_read(uint16_t offset);
void bios_data_write(uint16_t offset, uint8_t value);

/* Display memory offsets 0 to 16383 of segment 0xB800. In the 16-colour mode a
   write lands in every plane the write mask enables, a read comes from the plane
   the read select chooses. */
uint8_t video_read(uint16_t offset);
void video_write(uint16_t offset, uint8_t value);
/* The same for `length` bytes from `offset` at once, as one block move (REP MOVSW
   on the 8086): a line of a plane while drawing, a whole plane for a plane image. */
void video_write_block(uint16_t offset, const uint8_t* bytes, uint16_t length);
void video_read_block(uint16_t offset, uint8_t* bytes, uint16_t length);
/* Reads up to `length` bytes of `stream` straight into display memory from `offset`,
   where the machine can and the write mask opens one plane alone (the host): the
   bytes read, fewer at the end of the file, with `*error` 0 or the error number of a
   failed read. -1 where it cannot (DOS), and the caller reads into its own memory
   and writes that. */
int32_t video_read_file(uint16_t offset, FILE* stream, uint16_t length, int* error);

/* Memory outside the program's own data, for a read larger than the data segment
   has room for (DOS: a block from INT 21h function 48h, above the 64 KB the C
   library's start-up kept): a block of `bytes`, named by a number that is never 0;
   0 where too little is free or the machine has none (the host, which reads straight
   into display memory). Each block taken is given back before the run ends. */
uint16_t far_block_take(uint16_t bytes);
void far_block_give_back(uint16_t block);
/* One read call of up to `length` bytes of `stream` (which has no buffer) into the
   block from its start: the bytes read, fewer at the end of the file, with `*error`
   0 or the error number of a failed read. */
uint16_t far_block_read(uint16_t block, FILE* stream, uint16_t length, int* error);
/* `length` bytes from `from` in the block into display memory from `offset`, as
   video_write_block. */
void video_write_far(uint16_t offset, uint16_t block, uint16_t from, uint16_t length);

/* A faster way a machine may have for the drawing's commonest groups (DOS: 8086
   assembly; the host: 256-bit byte shuffles where the processor has them). The
   colour reduction tells it of each new palette: `pairs_8bit` holds two 16-bit
   values for each of 256 entries, red in bit 0 and green in bit 8 of the first,
   blue in bit 0 and intensity in bit 8 of the second; `pairs_4bit` the same for 16
   entries. Each of the calls below then makes the plane bytes of `count` groups,
   plane k of group g at planes[80 k + g], and returns `count`; 0 when it has no
   faster way, and the caller does them itself. machine_whole_groups_8bit takes
   eight palette indices a group, _4bit four bytes of two indices each (high nibble
   first), _colours eight colour numbers (their low four bits: blue, green, red,
   intensity). */
void machine_colours_reduced(const uint16_t* pairs_8bit, const uint16_t* pairs_4bit);
/* Before a picture of `depth` bits (run-length encoded when `encoded`) is drawn,
   and before the drawing hands the memory left to its reading: a machine whose
   faster way needs tables for that picture takes their memory now. */
void machine_prepare_groups(int16_t depth, int16_t encoded);
int16_t machine_whole_groups_8bit(const uint8_t* pixels, int16_t count, uint8_t* planes);
int16_t machine_whole_groups_4bit(const uint8_t* pixels, int16_t count, uint8_t* planes);
int16_t machine_whole_groups_colours(const uint8_t* colours, int16_t count, uint8_t* planes);

/* A faster way a machine may have to decode RLE8 codes into a line of palette
   indices (DOS: REP STOSB for a run, REP MOVSB for an absolute stretch): the
   `length` bytes of codes at `codes` are taken from column `*column` on, while a
   code lies whole among them and starts before column `room`; each such code is
   taken in full, up to 255 columns past `room` (the line has room for them).
   Stops at an end of line, an end of bitmap or a delta. Returns the bytes of the
   codes taken and moves `*column` on; -1 when the machine has no faster way. */
int16_t machine_rle8_codes(const uint8_t* codes, int16_t length, uint8_t* line, int16_t* column,
                           int16_t room);

/* Runs of one from column 0 of a line of RLE8 codes, eight a group: each group's
   palette indices to the line and its plane bytes to `planes` (plane k of group g
   at planes[80 k + g]), from the first group on while its eight codes are all
   runs of one, up to `groups` and the whole groups among `length` bytes of codes.
   Returns the groups made, each 16 bytes of codes; 0 when the machine has no
   faster way. */
int16_t machine_rle8_ones(const uint8_t* codes, int16_t length, uint8_t* line, uint8_t* planes,
                          int16_t groups);

/* The same for RLE4 runs of one, two codes a pixel pair, without the line: the
   caller takes them only when they fill the line. */
int16_t machine_rle4_ones(const uint8_t* codes, int16_t length, uint8_t* planes, int16_t groups);

/* The same for RLE4 codes into a line of two palette indices a byte, as a stored
   4-bit row holds them (the left one high; a byte whose right pixel is not set has
   0 in its low nibble): from an even column a run is REP STOSB of its byte and an
   absolute stretch REP MOVSB of its bytes. It may stop one column short of an odd
   `room`. */
int16_t machine_rle4_codes(const uint8_t* codes, int16_t length, uint8_t* line, int16_t* column,
                           int16_t room);

/* The screenshot (host: PC1512_SCREENSHOT) that a key wait could not write, if
   any. The program reports it once the previous mode is back, and the run fails.
   On DOS never a failure. */
FileFailure machine_screenshot_failure(void);

#ifdef __MSDOS__
/* DOS shows names as they are, and writes no file of its own. */
#define machine_shown_name(name) (name)
#define machine_files_apart(input, input_kind, export_name, console_used) 1
/* 0 when `name` may name a file to be written; else the error number of a name
   the machine's files cannot hold (on DOS, a character DOS keeps out of names). */
int machine_name_error(const char* name);
#else
/* Every byte but the end of the string may be in a host's name. */
#define machine_name_error(name) 0
/* The name (a file's or a setting's) as a message shows it: unchanged when all its
   characters print, else quoted on one line so that the terminal runs none of it as
   a control sequence. Valid until the next call. */
const char* machine_shown_name(const char* name);

/* Whether the files of the run are apart from those the machine writes itself: the
   screenshot never over `input` (the open file the program reads, `input_kind`
   naming it in the message, "the bitmap") nor over `export_name` (null when none),
   and when `console_used` (the program writes to the console) neither the export
   nor the screenshot over the file standard output writes to. Returns 1 when they
   are apart; 0 after one line on standard error. */
int16_t machine_files_apart(FILE* input, const char* input_kind, const char* export_name,
                            int16_t console_used);
#endif

/* Waits for one key without echo (DOS function 0x08); the key is not used. */
void console_wait_key(void);
/* Direct console output (DOS function 0x02 a character); "\n" goes out as the
   machine's line end (carriage return, line feed on DOS). */
void console_write(const char* text);
/* Flushes and closes standard output at the end of the run. Returns 0, or the error
   number of the first console write, flush or close that failed. */
int console_close(void);

#endif
