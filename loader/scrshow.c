/* scrshow: puts a plane image file, as picshow writes it, back on the 16-colour
   screen, plane 0 to plane 3 through their write masks, and keeps it there until a
   key is pressed. The file is read straight through, so a pipe or a FIFO loads as a
   file does. */
#include "loader/scrshow.h"

#include <stdio.h>
#include <stdlib.h>

#include "display/adaptor.h"
#include "machine/machine.h"
#include "machine/system_error.h"

/* The block of the data segment the file is read through where display memory
   cannot take it and no block outside the data segment holds the file. Each
   fill is one DOS read of whole sectors from an offset that is a multiple of 512,
   but the last, which takes the rest of the file: from a floppy a read waits for
   its first sector and then takes a track side a turn, where reads of a plane each
   start in the middle of a sector just after it passed. 32,512 bytes take 63
   sectors and then the remaining 32,508 bytes: two reads, each under 32 KB (bcc's
   read fails on a count of 32,768). Less memory gives a smaller block, down to one
   sector. */
#define largest_block 32512u
#define sector_bytes 512u

/* Where the planes are read through when display memory cannot take them: a block
   outside the data segment for the whole file (`far_bytes` of it read), else one
   of the data segment. */
typedef struct ReadMemory {
    uint16_t far_block;
    uint16_t far_bytes;
    uint8_t* block;
    uint16_t block_size;
} ReadMemory;

/* Reads the four planes in turn straight into display memory. Returns 1 when done
   (with `*error` 0 or the error number of a failed read), 0 where the machine
   cannot, having read nothing. The part of a plane a short file does not supply
   shows colour 0: the planes were cleared with the switch to the mode. */
static int read_into_planes(FILE* file, int* error) {
    int16_t plane;
    int32_t got;
    for (plane = 0; plane < plane_image_planes; ++plane) {
        select_write_planes((int16_t)(1 << plane));
        got = video_read_file(0, file, plane_image_size, error);
        if (got < 0) {
            return 0;
        }
        if (*error != 0) {
            return 1;
        }
    }
    return 1;
}

/* Puts `length` bytes that lie at `position` in the file into the planes they
   belong to; a piece may cross from one plane into the next. The file's 64,764
   bytes fit 16 bits, so no 32-bit division is needed. */
static void place_in_planes(uint16_t position, const uint8_t* bytes, uint16_t length) {
    int16_t plane;
    uint16_t within;
    uint16_t piece;
    while (length > 0) {
        plane = (int16_t)(position / plane_image_size);
        within = (uint16_t)(position % plane_image_size);
        piece = (uint16_t)(plane_image_size - within);
        if (piece > length) {
            piece = length;
        }
        select_write_planes((int16_t)(1 << plane));
        video_write_block(within, bytes, piece);
        position = (uint16_t)(position + piece);
        bytes += piece;
        length = (uint16_t)(length - piece);
    }
}

/* Reads the file's planes through `block` of `block_size` bytes, each fill its
   whole sectors or the rest of the file. Only a read error stops the load;
   the end of the file does not. Returns 0, or the error number of the failed read. */
static int read_through_block(FILE* file, uint8_t* block, uint16_t block_size) {
    uint16_t position;
    uint16_t want;
    uint16_t got;
    for (position = 0; position < (uint16_t)plane_image_file_size;
         position = (uint16_t)(position + got)) {
        want = (uint16_t)((uint16_t)plane_image_file_size - position);
        if (want > block_size) {
            want = (uint16_t)(block_size - block_size % sector_bytes);
        }
        got = (uint16_t)fread(block, 1, want, file);
        if (ferror(file)) {
            return failed_call_error();
        }
        place_in_planes(position, block, got);
        if (got < want) {
            break;
        }
    }
    return 0;
}

/* Puts the `length` bytes the far block holds from the file's start into the
   planes, one block move a plane. */
static void place_far_in_planes(uint16_t block, uint16_t length) {
    int16_t plane;
    uint16_t from;
    uint16_t piece;
    from = 0;
    for (plane = 0; plane < plane_image_planes && from < length; ++plane) {
        piece = (uint16_t)(length - from);
        if (piece > plane_image_size) {
            piece = plane_image_size;
        }
        select_write_planes((int16_t)(1 << plane));
        video_write_far(0, block, from, piece);
        from = (uint16_t)(from + piece);
    }
}

/* The largest block of the data segment memory gives: the one above, else 16 KB
   and on halving; 0 when not even a sector. */
static uint8_t* take_block(uint16_t* block_size) {
    uint8_t* block;
    *block_size = largest_block;
    for (;;) {
        block = (uint8_t*)malloc(*block_size);
        if (block != 0 || *block_size == sector_bytes) {
            return block;
        }
        *block_size = *block_size == largest_block ? 16384u : (uint16_t)(*block_size / 2);
    }
}

/* Returns 0 when memory gives neither block. */
static int take_read_memory(ReadMemory* memory) {
    memory->block = 0;
    memory->block_size = 0;
    memory->far_block = far_block_take((uint16_t)plane_image_file_size);
    if (memory->far_block != 0) {
        return 1;
    }
    memory->block = take_block(&memory->block_size);
    return memory->block != 0;
}

static void give_back_read_memory(ReadMemory* memory) {
    if (memory->far_block != 0) {
        far_block_give_back(memory->far_block);
    }
    if (memory->block != 0) {
        free(memory->block);
    }
}

/* The whole file in one read into the far block, before the switch of mode: from
   a floppy the read waits for the file's first sector once, and then takes a track
   side a turn, and made at once after the program's load it can catch the sector
   that follows the program's last rather than wait a turn for it. Returns 0, or
   the error number of the failed read. */
static int read_far_block(FILE* file, ReadMemory* memory) {
    int error;
    memory->far_bytes = 0;
    if (memory->far_block != 0) {
        memory->far_bytes =
            far_block_read(memory->far_block, file, (uint16_t)plane_image_file_size, &error);
        return error;
    }
    return 0;
}

static int load_planes(FILE* file, const ReadMemory* memory) {
    int error;
    if (memory->far_block != 0) {
        place_far_in_planes(memory->far_block, memory->far_bytes);
        return 0;
    }
    if (read_into_planes(file, &error)) {
        return error;
    }
    return read_through_block(file, memory->block, memory->block_size);
}

/* DOS answers no --help (machine_answer_option): there the text would only take
   room in SCRSHOW.COM, which a floppy loads. */
#ifdef __MSDOS__
#define scrshow_usage ""
#else
static const char scrshow_usage[] =
    "Usage: scrshow 4PLFILE\n"
    "Shows a plane image file, as picshow saves it, on the Amstrad PC1512's 640 x 200,\n"
    "16-colour screen until a key is pressed, then restores the video mode.\n";
#endif

const Program scrshow_program = {"scrshow", "Syntax: SCRSHOW <4plfile>", 1, scrshow_usage,
                                 scrshow_main};

int scrshow_main(int argc, char** argv) {
    const char* name;
    FILE* file;
    ReadMemory memory;
    int error;
    if (!start_checks_pass(&scrshow_program, argc)) {
        return 1;
    }
    name = argv[1];
    file = fopen(name, "rb");
    if (file == 0) {
        return report_file_error(name, failed_call_error());
    }
    if (!machine_files_apart(file, "the plane image file", 0, 0)) {
        fclose(file);
        return 1;
    }
    /* Each read goes whole into display memory or a block: through the stream's
       buffer it would take a read of the file more and a copy more. */
    setvbuf(file, 0, _IONBF, 0);
    if (!take_read_memory(&memory)) {
        fclose(file);
        return report_out_of_memory();
    }
    error = read_far_block(file, &memory);
    if (error == 0) {
        enter_graphics();
        error = load_planes(file, &memory);
    }
    fclose(file);
    give_back_read_memory(&memory);
    if (error != 0) {
        return memory.far_block != 0 ? report_file_error(name, error)
                                     : leave_graphics_and_report(name, error);
    }
    return show_until_key();
}
