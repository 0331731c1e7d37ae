/* The DOS side of the programs' file calls: DOS error numbers and DOS's texts for
   them, the critical-error handler that turns a write-protected or missing floppy
   into a failed call, reads at an offset, whether two names reach the same file
   (their fully qualified names), and the export's file written under a temporary
   name in its directory and renamed over the target only once complete. DOS 2.0
   services only. */
#include <stdio.h>

#include "machine/file_read.h"
#include "machine/file_replace.h"
#include "machine/system_error.h"

/* DOS's error numbers (INT 21h, carry set, AX) that the texts below cover; a
   critical error (INT 24h) with driver code c is error 19 + c. */
#define dos_access_denied 5
#define dos_write_protected 19
#define dos_general_failure 31
#define dos_disk_full 39
#define dos_insufficient_memory 8

/* File attributes (INT 21h function 0x43). */
#define read_only_attribute 0x01
#define directory_attribute 0x10

/* The last DOS error of the C library's file calls. */
extern int _doserrno;
/* Set by the critical-error handler: the driver's error code plus one, 0 for none. */
int16_t dos_critical_error;
/* What a failure that left no DOS error means: a write that wrote fewer bytes than
   asked, which DOS reports as a success, means the disk is full. */
static int fallback_error = dos_general_failure;

int dos_delete(const char* name);
int dos_rename(const char* from, const char* to);
int dos_can_open(const char* name);
int dos_attributes(const char* name);
int dos_current_drive(void);
int dos_current_directory(int drive, char* buffer);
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
    return error != 0 ? error : fallback_error;
}

typedef struct ErrorText {
    int16_t error;
    const char* text;
} ErrorText;

/* DOS's own wording of its error numbers. */
static const ErrorText error_texts[] = {{1, "Invalid function"},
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

/* ---- fully qualified names ---- */

#define qualified_size 80

static int is_separator(char c) {
    return c == '\\' || c == '/';
}

static char upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

/* Appends one path component to `out` (which ends in '\\') as DOS keeps it: upper
   case, the name cut to 8 characters and the extension to 3. "." adds nothing and
   ".." takes the last component away. Returns 0 when it would not fit. */
static int append_component(char* out, int16_t* length, const char* part, int16_t part_length) {
    int16_t i;
    int16_t name = 0;
    int16_t extension = -1;
    if (part_length == 1 && part[0] == '.') {
        return 1;
    }
    if (part_length == 2 && part[0] == '.' && part[1] == '.') {
        if (*length > 3) {
            --*length;
            while (*length > 3 && out[*length - 1] != '\\') {
                --*length;
            }
        }
        out[*length] = 0;
        return 1;
    }
    for (i = 0; i < part_length; ++i) {
        if (*length >= qualified_size - 2) {
            return 0;
        }
        if (part[i] == '.' && extension < 0) {
            extension = 0;
            out[(*length)++] = '.';
        } else if (extension < 0 ? name < 8 : extension < 3) {
            out[(*length)++] = upper(part[i]);
            if (extension < 0) {
                ++name;
            } else {
                ++extension;
            }
        }
    }
    out[(*length)++] = '\\';
    out[*length] = 0;
    return 1;
}

/* Appends every component of `path` in turn. */
static int append_path(char* out, int16_t* length, const char* path) {
    while (*path != 0) {
        const char* start;
        while (is_separator(*path)) {
            ++path;
        }
        start = path;
        while (*path != 0 && !is_separator(*path)) {
            ++path;
        }
        if (path > start && !append_component(out, length, start, (int16_t)(path - start))) {
            return 0;
        }
    }
    return 1;
}

/* "D:\DIR\NAME.EXT" for `name`, from the drive and the drive's current directory
   where the name leaves them out. Returns 0 when the drive cannot be asked. */
static int qualify(const char* name, char* out) {
    char directory[68];
    int16_t length = 3;
    int drive;
    if (name[0] != 0 && name[1] == ':') {
        drive = upper(name[0]) - 'A';
        name += 2;
    } else {
        drive = dos_current_drive();
    }
    out[0] = (char)('A' + drive);
    out[1] = ':';
    out[2] = '\\';
    out[3] = 0;
    if (!is_separator(name[0])) {
        if (dos_current_directory(drive + 1, directory) != 0 ||
            !append_path(out, &length, directory)) {
            return 0;
        }
    }
    if (!append_path(out, &length, name)) {
        return 0;
    }
    if (length > 3) {
        out[length - 1] = 0;
    }
    return 1;
}

int16_t names_same_file(FILE* stream, const char* name, const char* other_name) {
    char open_name[qualified_size];
    char other[qualified_size];
    int16_t i;
    (void)stream;
    if (!dos_can_open(other_name) || !qualify(name, open_name) || !qualify(other_name, other)) {
        return 0;
    }
    for (i = 0; open_name[i] == other[i]; ++i) {
        if (open_name[i] == 0) {
            return 1;
        }
    }
    return 0;
}

/* ---- the export's file ---- */

/* A name for the new contents in the target's directory that no file has yet:
   PICSHOW0.$$$ to PICSHOW9.$$$. */
static int temporary_name(const char* path, char* out) {
    int16_t directory = 0;
    int16_t i;
    char digit;
    for (i = 0; path[i] != 0; ++i) {
        if (is_separator(path[i]) || path[i] == ':') {
            directory = (int16_t)(i + 1);
        }
    }
    if (directory + 13 > qualified_size) {
        return 0;
    }
    for (i = 0; i < directory; ++i) {
        out[i] = path[i];
    }
    for (digit = '0'; digit <= '9'; ++digit) {
        out[directory] = 0;
        sprintf(out + directory, "PICSHOW%c.$$$", digit);
        if (!dos_can_open(out)) {
            return 1;
        }
    }
    return 0;
}

/* The contents go to a temporary file first; once every byte is written and the
   file closed, the old file is deleted and the new one renamed into its place, so a
   full or write-protected disk leaves the earlier file as it was and no part of
   the new one. */
int machine_replace_file(const char* path, FileContents write, void* context) {
    char temporary[qualified_size];
    FILE* file;
    int error;
    /* A read-only file or a directory of that name cannot be replaced: said before
       anything is written. */
    if ((dos_attributes(path) & (read_only_attribute | directory_attribute)) != 0) {
        return dos_access_denied;
    }
    if (!temporary_name(path, temporary)) {
        return dos_general_failure;
    }
    _doserrno = 0;
    dos_critical_error = 0;
    file = fopen(temporary, "wb");
    if (file == 0) {
        return failed_call_error();
    }
    fallback_error = dos_disk_full;
    error = write(file, context);
    if (fclose(file) != 0 && error == 0) {
        error = failed_call_error();
    }
    fallback_error = dos_general_failure;
    if (error == 0) {
        error = dos_delete(path);
        if (error == 2) {
            error = 0;
        }
    }
    if (error == 0) {
        error = dos_rename(temporary, path);
    }
    if (error != 0) {
        dos_delete(temporary);
    }
    return error;
}

/* The DOS calls: each returns 0 or DOS's error number (AX with the carry set). */
/* clang-format off */
#asm
        .text

! INT 24h: DI's low byte is the driver's error code. It is kept for
! failed_call_error, and AL = 3 asks DOS to fail the call that met it.
critical_handler:
        push    ds
        push    ax
        mov     ax,cs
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
        mov     ax,#$2524
        int     $21
        ret

! Carry clear: AX = 0; carry set: AX stays DOS's error number.
dos_result:
        jc      dos_failed
        xor     ax,ax
dos_failed:
        ret

export _dos_delete
_dos_delete:
        mov     bx,sp
        mov     dx,[bx+2]
        mov     ah,#$41
        int     $21
        br      dos_result

export _dos_rename
_dos_rename:
        mov     bx,sp
        push    di
        push    es
        mov     dx,[bx+2]
        mov     di,[bx+4]
        mov     ax,ds
        mov     es,ax
        mov     ah,#$56
        int     $21
        pop     es
        pop     di
        br      dos_result

! 1 when the file can be opened for reading (it exists), 0 otherwise.
export _dos_can_open
_dos_can_open:
        mov     bx,sp
        mov     dx,[bx+2]
        mov     ax,#$3D00
        int     $21
        jc      cannot_open
        mov     bx,ax
        mov     ah,#$3E
        int     $21
        mov     ax,#1
        ret
cannot_open:
        xor     ax,ax
        ret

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

! The attributes of a file or directory, 0 when there is none of that name.
export _dos_attributes
_dos_attributes:
        mov     bx,sp
        mov     dx,[bx+2]
        mov     ax,#$4300
        int     $21
        jc      no_attributes
        mov     ax,cx
        ret
no_attributes:
        xor     ax,ax
        ret

! The current drive: 0 for A.
export _dos_current_drive
_dos_current_drive:
        mov     ah,#$19
        int     $21
        xor     ah,ah
        ret

! dos_current_directory(drive, buffer): drive 1 for A; the path without drive and
! leading backslash, 64 bytes at most.
export _dos_current_directory
_dos_current_directory:
        mov     bx,sp
        push    si
        mov     dl,[bx+2]
        mov     si,[bx+4]
        mov     ah,#$47
        int     $21
        pop     si
        br      dos_result
#endasm
            /* clang-format on */
