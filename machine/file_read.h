/* What reading a bitmap needs of the machine's files beyond the standard library's
   streams: the size of a file that can be read at any offset, moving the stream,
   reads at an offset, and whether two names lead to the same file. A file without
   a size (a pipe, a FIFO, a terminal) is read forward only. */
#ifndef MACHINE_FILE_READ_H
#define MACHINE_FILE_READ_H

#include <stdio.h>

#include "machine/types.h"

#define file_size_unknown ((FileOffset)-1)

/* The size in bytes of the open file when it can be read at any offset: a regular
   file, or a block device (its capacity). file_size_unknown otherwise. */
FileOffset file_size(FILE* stream);

/* Moves the stream to `position` from the start of the file (which may lie past
   its end). Returns 0, or the error number of the failure. */
int file_seek(FILE* stream, FileOffset position);

/* Reads up to `length` bytes at `position` of a file that has a size, wherever the
   stream stands, into `bytes`; the stream's position is not known afterwards.
   Returns the bytes read, fewer at the end of the file; `*error` is 0 or the error
   number of the failed read. */
int32_t file_read_at(FILE* stream, FileOffset position, uint8_t* bytes, int32_t length, int* error);

/* A file mapped whole into memory where the machine can map it (the host, a regular
   file; DOS never): a read is then a copy from memory, with no call to the system
   and no copy through the stream's buffer. `bytes` is 0 when it is not mapped. */
typedef struct FileMapping {
    const uint8_t* bytes;
    FileOffset size;
} FileMapping;

/* Maps the whole of the open file, if the machine can; `mapping->bytes` is 0 when it
   cannot, and the file is read through its stream. */
void file_map(FILE* stream, FileMapping* mapping);

/* Copies up to `length` bytes at `position` of the mapped file into `bytes`: fewer
   at its end, none past it. When the file has shrunk since it was mapped, so that
   the bytes are gone from under the mapping, unmaps it and returns -1: its stream
   still reads whatever the file now holds. */
int32_t file_copy_mapped(FileMapping* mapping, FileOffset position, uint8_t* bytes, int32_t length);

/* Unmaps the file, if it is mapped. */
void file_unmap(FileMapping* mapping);

/* 1 when `other_name` names the file open as `stream` (opened as `name`), however
   it is spelled: the host compares device and inode; DOS the names as DOS resolves
   them, then (for another way to the same folder) size, date and contents, and
   counts a name it cannot resolve as the same file. 0 otherwise, and when
   `other_name` does not exist. */
int16_t names_same_file(FILE* stream, const char* name, const char* other_name);

#endif
