/* The bitmap file as the viewer reads it: a file that can be read at any offset (a
   regular file, a block device), or a stream that can only be read forward (a pipe,
   a FIFO, standard input). A forward stream skips by reading and discarding, and
   keeps the first bytes it has read, the headers and colour table, so that rows
   that start back among them are read as in a file. */
#ifndef VIEWER_BITMAP_INPUT_H
#define VIEWER_BITMAP_INPUT_H

#include <stdio.h>

#include "machine/file_read.h"
#include "machine/types.h"

/* The headers (up to a 124-byte information header) and a whole colour table. */
#define input_kept_size 1280

typedef struct BitmapInput {
    FILE* stream;
    FileOffset size;     /* file_size_unknown for a forward stream */
    FileOffset position; /* where the stream stands; -1: not known (after a read at) */
    FileMapping mapping; /* a mapped file is read from here, its stream left alone */
    int error;           /* the error number of the first read or seek that failed */
    int16_t kept;        /* bytes from the start of a forward stream kept in `start` */
    uint8_t start[input_kept_size];
} BitmapInput;

/* Takes `stream`, just opened, for reading, and maps a file the machine can map. */
void input_open(BitmapInput* input, FILE* stream);

/* Unmaps the file and closes its stream. */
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
