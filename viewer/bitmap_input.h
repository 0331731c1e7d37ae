/* The bitmap file as the viewer reads it: a file that can be read at any offset (a
   regular file, a block device), or a stream that can only be read forward (a pipe,
   a FIFO, standard input). A forward stream skips by reading and discarding, and
   keeps the first bytes it has read, the headers and colour table, so that rows
   that start back among them are read as in a file. A file that is not mapped may
   be read through a large block in memory instead, each fill one read of whole
   sectors at a multiple of 512 in the file: a floppy then turns once for a track
   rather than once for each sector a small read asks for too late. */
#ifndef VIEWER_BITMAP_INPUT_H
#define VIEWER_BITMAP_INPUT_H

#include <stdio.h>

#include "machine/file_read.h"
#include "machine/types.h"

/* The headers (up to a 124-byte information header) and a whole colour table. */
#define input_kept_size 1280

/* A disk's sector: the block's fills start and end on multiples of it. */
#define input_sector_size 512

typedef struct BitmapInput {
    FILE* stream;
    FileOffset size;     /* file_size_unknown for a forward stream */
    FileOffset position; /* where the stream stands; -1: not known (after a read at) */
    FileMapping mapping; /* a mapped file is read from here, its stream left alone */
    int error;           /* the error number of the first read or seek that failed */
    int16_t kept;        /* bytes from the start of a forward stream kept in `start` */
    uint8_t start[input_kept_size];
    uint8_t* block;         /* the file's bytes from block_start, or 0: no block */
    int32_t block_size;     /* what it holds at most, a multiple of the sector size */
    int32_t block_length;   /* what it holds now */
    FileOffset block_start; /* the file's offset of block[0] */
    FileOffset step;        /* where the next read is likely to start, from this one's */
} BitmapInput;

/* Takes `stream`, just opened, for reading, and maps a file the machine can map. */
void input_open(BitmapInput* input, FILE* stream);

/* Gives a file that is neither mapped nor a forward stream a block of as much of
   the memory left as its reads can use (less when memory is short, none when
   there is too little), and tells it where each read will start from the one
   before: `step` bytes on (back, when negative; 0 when not known). */
void input_take_block(BitmapInput* input, FileOffset step);

/* The `length` bytes at `position` in the file's block, filled first when they are
   not there yet; 0 when the file has no block, or they do not all fit in it or
   all lie in the file (read them with input_read_at). The place the input stands
   at moves on past them. */
const uint8_t* input_block_bytes(BitmapInput* input, FileOffset position, int32_t length);

/* The bytes of the file's block from where the input stands on, filled first
   when it holds none of them: `*length` of them, 0 at the end of the file or
   after a failed read. The input then stands past them. 0 (and `*length` left as
   it is) when the file has no block. */
const uint8_t* input_block_from(BitmapInput* input, int32_t* length);

/* Unmaps the file, gives back its block and closes its stream. */
void input_close(BitmapInput* input);

/* Reads up to `length` bytes where the stream stands; returns the bytes read,
   fewer at the end of the file or after a failure (input->error tells which). */
int32_t input_read(BitmapInput* input, uint8_t* bytes, int32_t length);

/* Moves on by `count` bytes (a seek, or reading and discarding); returns 0, or the
   error number of the failure. The end of a forward stream stops it early. */
int input_skip(BitmapInput* input, FileOffset count);

/* Moves to `position` from the start of the file: a seek, or on a forward stream
   reading and discarding up to it. Returns 0, or the error number of the failure. */
int input_seek(BitmapInput* input, FileOffset position);

/* Reads up to `length` bytes at `position` from the start of the file, as
   input_read does. A forward stream reads only at or after where it stands, or
   among the bytes it kept. */
int32_t input_read_at(BitmapInput* input, FileOffset position, uint8_t* bytes, int32_t length);

#endif
