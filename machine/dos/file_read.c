/* The bitmap's reads on DOS: the size of a file, moving the stream and reads at an
   offset. DOS maps no file, so every read goes through the stream. DOS 2.0 services
   only. */
#include "machine/file_read.h"

#include <stdio.h>

#include "machine/dos/dos_errors.h"
#include "machine/system_error.h"

long dos_seek(int handle, long offset, int whence);

/* Every file DOS opens can be read at any offset; a device (CON) has no end that
   a seek could find, but the programs are never given one. The size comes from
   the handle (the C library's ftell loses the high word of a position): the end of
   the file, then back to where the handle stood. */
FileOffset file_size(FILE* stream) {
    long here = dos_seek(stream->fd, 0L, 1);
    long size;
    if (here < 0) {
        return file_size_unknown;
    }
    size = dos_seek(stream->fd, 0L, 2);
    if (size < 0 || dos_seek(stream->fd, here, 0) < 0) {
        return file_size_unknown;
    }
    return size;
}

/* The streams have no buffer (machine/dos/streams.c): moving the handle moves the
   stream. */
int file_seek(FILE* stream, FileOffset position) {
    _doserrno = 0;
    return dos_seek(stream->fd, position, 0) == position ? 0 : failed_call_error();
}

int32_t file_read_at(FILE* stream, FileOffset position, uint8_t* bytes, int32_t length,
                     int* error) {
    size_t got;
    *error = file_seek(stream, position);
    if (*error != 0) {
        return 0;
    }
    got = fread(bytes, 1, (size_t)length, stream);
    if (ferror(stream)) {
        *error = failed_call_error();
        clearerr(stream);
    }
    return (int32_t)got;
}

/* DOS has no mapping of a file: every read goes through the stream. */
void file_map(FILE* stream, FileMapping* mapping) {
    (void)stream;
    mapping->bytes = 0;
    mapping->size = 0;
}

int32_t file_copy_mapped(FileMapping* mapping, FileOffset position, uint8_t* bytes,
                         int32_t length) {
    (void)mapping;
    (void)position;
    (void)bytes;
    (void)length;
    return -1;
}

void file_unmap(FileMapping* mapping) {
    mapping->bytes = 0;
}

/* clang-format off */
#asm
        .text

! dos_seek(handle, offset, whence): the new position (a long, in BX:AX), or -1
! with the error number in _doserrno.
export _dos_seek
_dos_seek:
        mov     bx,sp
        mov     dx,[bx+4]
        mov     cx,[bx+6]
        mov     al,[bx+8]
        mov     bx,[bx+2]
        mov     ah,#$42
        int     $21
        jc      seek_failed
        mov     bx,dx
        ret
seek_failed:
        mov     [__doserrno],ax
        mov     ax,#-1
        mov     bx,ax
        ret
#endasm
                    /* clang-format on */
