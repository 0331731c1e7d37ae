/* The export's file on DOS: its name held against the bitmap's (the names DOS
   resolves them to, then their contents) and against the characters DOS keeps out
   of names, and the file written under a temporary name in its directory and
   renamed over the target only once complete. DOS 2.0 services, and DOS 3's own
   name resolution where DOS has it. */
#include <stdio.h>
#include <string.h>

#include "machine/dos/dos_errors.h"
#include "machine/file_read.h"
#include "machine/file_replace.h"
#include "machine/system_error.h"

/* File attributes (INT 21h function 0x43). */
#define read_only_attribute 0x01
#define directory_attribute 0x10

/* Run by the Ctrl-C handler (machine/dos/pc1512.c) before the run ends. */
extern void (*dos_break_cleanup)(void);

int dos_delete(const char* name);
int dos_rename(const char* from, const char* to);
int dos_can_open(const char* name);
int dos_open_read(const char* name);
int dos_read(int handle, uint8_t* bytes, int length);
void dos_close(int handle);
long dos_file_stamp(int handle);
int dos_major_version(void);
int dos_true_name(const char* name, char* out);
int dos_break_checks(int on);
int dos_attributes(const char* name);
int dos_current_drive(void);
int dos_current_directory(int drive, char* buffer);
long dos_seek(int handle, long offset, int whence);

/* ---- the names of files ---- */

/* The longest name DOS makes of a path (INT 21h function 60h's buffer): a drive,
   a 63-character directory and an 8.3 name fit with room to spare. */
#define name_size 128
#define directory_size 68

static int is_separator(char c) {
    return c == '\\' || c == '/';
}

static char upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

/* Characters DOS keeps out of a name: in a name it opens or creates, DOSBox-X drops
   some of them, or a real DOS reads them as other names, so that the export would
   land on a file the refusal never looked at. */
static int16_t allowed_in_name(char c) {
    const char* forbidden = "\"*?<>|+,;=[]";
    if ((uint8_t)c < 32) {
        return 0;
    }
    while (*forbidden != 0) {
        if (*forbidden++ == c) {
            return 0;
        }
    }
    return 1;
}

int machine_name_error(const char* name) {
    while (*name != 0) {
        if (!allowed_in_name(*name++)) {
            return dos_invalid_name;
        }
    }
    return 0;
}

/* One path component as DOS keeps it in `out` (13 bytes): upper case, the name cut
   to 8 characters and the extension to 3. Returns its length. */
static int16_t short_component(const char* part, int16_t part_length, char* out) {
    int16_t i;
    int16_t length = 0;
    int16_t name = 0;
    int16_t extension = -1;
    for (i = 0; i < part_length; ++i) {
        if (part[i] == '.' && extension < 0) {
            extension = 0;
            out[length++] = '.';
        } else if (extension < 0 ? name < 8 : extension < 3) {
            out[length++] = upper(part[i]);
            if (extension < 0) {
                ++name;
            } else {
                ++extension;
            }
        }
    }
    out[length] = 0;
    return length;
}

/* Appends one path component to `out` (which ends in '\\') as DOS keeps it. "."
   adds nothing and ".." takes the last component away. Returns 0 when it would not
   fit. */
static int append_component(char* out, int16_t* length, const char* part, int16_t part_length) {
    char component[13];
    int16_t component_length;
    int16_t i;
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
    component_length = short_component(part, part_length, component);
    if (*length + component_length + 2 > name_size) {
        return 0;
    }
    for (i = 0; i < component_length; ++i) {
        out[(*length)++] = component[i];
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

/* "D:\DIR\NAME.EXT" for `name`, made by hand from the drive and the drive's current
   directory where the name leaves them out, as DOS 2 has no call for it. Returns 0
   when the drive cannot be asked or the name would not fit. */
static int qualify(const char* name, char* out) {
    char directory[directory_size];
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

/* The name DOS itself resolves `name` to: from DOS 3.0 on its own call (function
   60h, through SUBST and JOIN), on DOS 2 the same made by hand. Returns 0 when the
   name cannot be resolved. */
static int true_name(const char* name, char* out) {
    if (dos_major_version() >= 3) {
        return dos_true_name(name, out) == 0;
    }
    return qualify(name, out);
}

/* Whether the file named `name` and the one named `other_name` hold the same bytes
   and were last written at the same moment: a second way to the same folder (a
   network drive, DOSBox-X's second mount of it or its SUBST) can give the same
   file another true name. Each is read through a handle of its own. */
static int16_t same_contents(const char* name, const char* other_name) {
    uint8_t bytes[256];
    uint8_t other_bytes[256];
    int handle = dos_open_read(name);
    int other = dos_open_read(other_name);
    int16_t same = handle >= 0 && other >= 0 && dos_seek(handle, 0L, 2) == dos_seek(other, 0L, 2) &&
                   dos_file_stamp(handle) == dos_file_stamp(other) &&
                   dos_seek(handle, 0L, 0) == 0 && dos_seek(other, 0L, 0) == 0;
    while (same) {
        int got = dos_read(handle, bytes, (int)sizeof bytes);
        if (got < 0 || dos_read(other, other_bytes, (int)sizeof other_bytes) != got ||
            memcmp(bytes, other_bytes, (size_t)got) != 0) {
            same = 0;
        } else if (got == 0) {
            break;
        }
    }
    if (handle >= 0) {
        dos_close(handle);
    }
    if (other >= 0) {
        dos_close(other);
    }
    return same;
}

/* A name that cannot be resolved may be the bitmap's as well as any other: it counts
   as the same file, and the export is refused. */
int16_t names_same_file(FILE* stream, const char* name, const char* other_name) {
    char open_name[name_size];
    char other[name_size];
    (void)stream;
    if (!dos_can_open(other_name)) {
        return 0;
    }
    if (!true_name(name, open_name) || !true_name(other_name, other) ||
        strcmp(open_name, other) == 0) {
        return 1;
    }
    return same_contents(name, other_name);
}

/* ---- the export's file ---- */

/* The export's temporary file while it is written (the break handler removes it). */
static char temporary_path[name_size];
static int temporary_handle = -1;

static void remove_temporary_file(void) {
    if (temporary_handle >= 0) {
        dos_close(temporary_handle);
        dos_delete(temporary_path);
        temporary_handle = -1;
    }
}

/* A name for the new contents in the target's directory that no file has yet and
   that is not the target's own: PICSHOW0.$$$ to PICSHOW9.$$$. Returns 0, or the
   error number when there is none. */
static int temporary_name(const char* path, char* out) {
    char target[13];
    char candidate[13];
    int16_t directory = 0;
    int16_t i;
    char digit;
    for (i = 0; path[i] != 0; ++i) {
        if (is_separator(path[i]) || path[i] == ':') {
            directory = (int16_t)(i + 1);
        }
    }
    if (directory + 13 > name_size) {
        return dos_path_not_found;
    }
    short_component(path + directory, (int16_t)(i - directory), target);
    for (i = 0; i < directory; ++i) {
        out[i] = path[i];
    }
    for (digit = '0'; digit <= '9'; ++digit) {
        strcpy(candidate, "PICSHOW0.$$$");
        candidate[7] = digit;
        strcpy(out + directory, candidate);
        if (strcmp(candidate, target) != 0 && !dos_can_open(out)) {
            return 0;
        }
    }
    return dos_no_temporary_name;
}

/* A new name that cannot be created in a directory that is there: DOS says "File
   not found" or "Access denied" (a read-only file or a directory of the target's
   name are refused before), where what failed is a full directory, such as a
   floppy's root with its 112 entries taken. */
static int create_error(int error) {
    return error == 2 || error == dos_access_denied ? dos_cannot_make_entry : error;
}

/* Deletes the old file and renames the complete new one into its place, with
   DOS's Ctrl-C check off (BREAK OFF checks only console calls), so that a break
   never comes between the two and leaves neither. */
static int swap_in(const char* temporary, const char* path) {
    int break_checks = dos_break_checks(0);
    int error = dos_delete(path);
    if (error == 2) {
        error = 0;
    }
    if (error == 0) {
        error = dos_rename(temporary, path);
    }
    dos_break_checks(break_checks);
    return error;
}

/* The contents go to a temporary file first; once every byte is written and the
   file closed, the old file is deleted and the new one renamed into its place, so a
   full or write-protected disk, or a break, leaves the earlier file as it was and
   no part of the new one. */
int machine_replace_file(const char* path, FileContents write, void* context) {
    FILE* file;
    int error;
    /* A read-only file or a directory of that name cannot be replaced: said before
       anything is written. */
    if ((dos_attributes(path) & (read_only_attribute | directory_attribute)) != 0) {
        return dos_access_denied;
    }
    error = temporary_name(path, temporary_path);
    if (error != 0) {
        return error;
    }
    _doserrno = 0;
    dos_critical_error = 0;
    file = fopen(temporary_path, "wb");
    if (file == 0) {
        return create_error(failed_call_error());
    }
    temporary_handle = file->fd;
    dos_break_cleanup = remove_temporary_file;
    dos_fallback_error = dos_disk_full;
    error = write(file, context);
    if (fclose(file) != 0 && error == 0) {
        error = failed_call_error();
    }
    temporary_handle = -1;
    dos_fallback_error = dos_general_failure;
    if (error == 0) {
        error = swap_in(temporary_path, path);
    }
    if (error != 0) {
        dos_delete(temporary_path);
    }
    return error;
}

/* The DOS calls: each returns 0 or DOS's error number (AX with the carry set). */
/* clang-format off */
#asm
        .text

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

! dos_open_read(name): a handle for reading, or -1.
export _dos_open_read
_dos_open_read:
        mov     bx,sp
        mov     dx,[bx+2]
        mov     ax,#$3D00
        int     $21
        jnc     opened
        mov     ax,#-1
opened:
        ret

! dos_read(handle, bytes, length): the bytes read, or -1.
export _dos_read
_dos_read:
        mov     bx,sp
        mov     dx,[bx+4]
        mov     cx,[bx+6]
        mov     bx,[bx+2]
        mov     ah,#$3F
        int     $21
        jnc     read_done
        mov     ax,#-1
read_done:
        ret

export _dos_close
_dos_close:
        mov     bx,sp
        mov     bx,[bx+2]
        mov     ah,#$3E
        int     $21
        ret

! dos_file_stamp(handle): the date and time of the last write, the date in the
! high half; -1 when DOS cannot say.
export _dos_file_stamp
_dos_file_stamp:
        mov     bx,sp
        mov     bx,[bx+2]
        mov     ax,#$5700
        int     $21
        jc      no_stamp
        mov     ax,cx
        mov     bx,dx
        ret
no_stamp:
        mov     ax,#-1
        mov     bx,ax
        ret

! DOS's major version: 2 for DOS 2, 3 for DOS 3.2.
export _dos_major_version
_dos_major_version:
        mov     ah,#$30
        int     $21
        xor     ah,ah
        ret

! dos_true_name(name, out): function 60h (DOS 3.0 on; undocumented before DOS 5)
! into the 128 bytes at out; 0 or DOS's error number.
export _dos_true_name
_dos_true_name:
        mov     bx,sp
        push    si
        push    di
        push    es
        mov     si,[bx+2]
        mov     di,[bx+4]
        mov     ax,ds
        mov     es,ax
        mov     ah,#$60
        int     $21
        pop     es
        pop     di
        pop     si
        br      dos_result

! dos_break_checks(on): sets DOS's Ctrl-C checking (BREAK) on or off; returns what
! it was.
export _dos_break_checks
_dos_break_checks:
        mov     bx,sp
        mov     ax,#$3300
        int     $21
        push    dx
        mov     dl,[bx+2]
        mov     ax,#$3301
        int     $21
        pop     ax
        xor     ah,ah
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
