/* The DOS side of the programs' file calls: DOS's texts for its error numbers, the
   critical-error handler that turns a write-protected or missing floppy into a
   failed call. DOS 2.0 services only. */
#include <stdio.h>
#include <string.h>

#include "machine/dos/dos_errors.h"
#include "machine/system_error.h"

int16_t dos_critical_error;
int dos_fallback_error = dos_general_failure;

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

/* DOS's own wording of its error numbers: each text follows its number's byte (in
   octal; the last, 173, is dos_invalid_name's 123), and the list ends at a number
   byte of 0. One string rather than a table of pointers keeps some 120 bytes out of
   the DOS programs' files. */
static const char error_texts[] =
    "\001"
    "Invalid function\0"
    "\002"
    "File not found\0"
    "\003"
    "Path not found\0"
    "\004"
    "Too many open files\0"
    "\005"
    "Access denied\0"
    "\006"
    "Invalid handle\0"
    "\007"
    "Memory control blocks destroyed\0"
    "\011"
    "Invalid memory block address\0"
    "\012"
    "Invalid environment\0"
    "\013"
    "Invalid format\0"
    "\014"
    "Invalid access code\0"
    "\015"
    "Invalid data\0"
    "\017"
    "Invalid drive\0"
    "\020"
    "Attempt to remove current directory\0"
    "\021"
    "Not same device\0"
    "\022"
    "No more files\0"
    "\023"
    "Write protected\0"
    "\024"
    "Unknown unit\0"
    "\025"
    "Drive not ready\0"
    "\026"
    "Unknown command\0"
    "\027"
    "Data error\0"
    "\030"
    "Bad request structure length\0"
    "\031"
    "Seek error\0"
    "\032"
    "Unknown media type\0"
    "\033"
    "Sector not found\0"
    "\034"
    "Printer out of paper\0"
    "\035"
    "Write fault\0"
    "\036"
    "Read fault\0"
    "\037"
    "General failure\0"
    "\040"
    "Sharing violation\0"
    "\041"
    "Lock violation\0"
    "\042"
    "Invalid disk change\0"
    "\047"
    "Disk full\0"
    "\120"
    "File exists\0"
    "\122"
    "Cannot make directory entry\0"
    "\123"
    "Fail on INT 24\0"
    "\173"
    "Invalid file name\0";

const char* machine_error_text(int error) {
    const char* entry;
    if (error == ENOMEM) {
        return "Insufficient memory";
    }
    if (error == dos_no_temporary_name) {
        return "PICSHOW0.$$$ to PICSHOW9.$$$ all exist";
    }
    for (entry = error_texts; *entry != 0; entry += strlen(entry) + 1) {
        if ((uint8_t)*entry == error) {
            return entry + 1;
        }
    }
    return "General failure";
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

#endasm
            /* clang-format on */
