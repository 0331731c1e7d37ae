/* The DOS side of the programs' file calls: DOS's texts for its error numbers, the
   critical-error handler that turns a write-protected or missing floppy into a
   failed call, sizes and reads at an offset. DOS 2.0 services only. */
#include <stdio.h>

#include "machine/dos/dos_errors.h"
#include "machine/file_read.h"
#include "machine/system_error.h"

int16_t dos_critical_error;
int dos_fallback_error = dos_general_failure;

long dos_seek(int handle, long offset, int whence);

int failed_call_error(void) {
    int error;
    if (dos_critical_error != 0) {
        error = dos_write_protected + dos_critical_error - 1;
        dos_critical_error = 0;
        _doserrno = 0;
        return error;
    }
    error = _doserrno;
    _doserrno = 0;
    if (error == dos_insufficient_memory) {
        return ENOMEM;
    }
    return error != 0 ? error : dos_fallback_error;
}

typedef struct ErrorText {
    int16_t error;
    const char* text;
} ErrorText;

/* DOS's own wording of its error numbers. */
static const ErrorText error_texts[] = {
    {1, "Invalid function"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid handle"},
    {7, "Memory control blocks destroyed"},
    {9, "Invalid memory block address"},
    {10, "Invalid environment"},
    {11, "Invalid format"},
    {12, "Invalid access code"},
    {13, "Invalid data"},
    {15, "Invalid drive"},
    {16, "Attempt to remove current directory"},
    {17, "Not same device"},
    {18, "No more files"},
    {19, "Write protected"},
    {20, "Unknown unit"},
    {21, "Drive not ready"},
    {22, "Unknown command"},
    {23, "Data error"},
    {24, "Bad request structure length"},
    {25, "Seek error"},
    {26, "Unknown media type"},
    {27, "Sector not found"},
    {28, "Printer out of paper"},
    {29, "Write fault"},
    {30, "Read fault"},
    {31, "General failure"},
    {32, "Sharing violation"},
    {33, "Lock violation"},
    {34, "Invalid disk change"},
    {39, "Disk full"},
    {80, "File exists"},
    {82, "Cannot make directory entry"},
    {83, "Fail on INT 24"},
    {dos_invalid_name, "Invalid file name"},
    {dos_no_temporary_name, "PICSHOW0.$$$ to PICSHOW9.$$$ all exist"},
    {0, 0}};

const char* machine_error_text(int error) {
    int16_t i;
    if (error == ENOMEM) {
        return "Insufficient memory";
    }
    for (i = 0; error_texts[i].text != 0; ++i) {
        if (error_texts[i].error == error) {
            return error_texts[i].text;
        }
    }
    return "General failure";
}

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

/* The C library's fseek moves the stream but its result cannot be trusted: where
   the handle stands afterwards tells whether it went there. */
int file_seek(FILE* stream, FileOffset position) {
    _doserrno = 0;
    fseek(stream, position, SEEK_SET);
    return dos_seek(stream->fd, 0L, 1) == position ? 0 : failed_call_error();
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

! INT 24h: DI's low byte is the driver's error code. It is kept for
! failed_call_error, and AL = 3 asks DOS to fail the call that met it. DOS calls
! the handler with its own DS: the program's data segment is kept in the code.
critical_handler:
        push    ds
        push    ax
        seg     cs
        mov     ax,[dos_data_segment]
        mov     ds,ax
        mov     ax,di
        xor     ah,ah
        inc     ax
        mov     [_dos_critical_error],ax
        pop     ax
        pop     ds
        mov     al,#3
        iret

export _dos_install_critical_handler
_dos_install_critical_handler:
        mov     dx,#critical_handler
        mov     al,#$24
        br      dos_set_vector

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
