/* What the DOS file layers share: DOS's error numbers (INT 21h, carry set, AX),
   two of the programs' own for failures DOS 3.2 has no number for, and what the
   last failed call left for failed_call_error. */
#ifndef MACHINE_DOS_DOS_ERRORS_H
#define MACHINE_DOS_DOS_ERRORS_H

#include "machine/types.h"

/* A critical error (INT 24h) with driver code c is error 19 + c. */
#define dos_path_not_found 3
#define dos_access_denied 5
#define dos_insufficient_memory 8
#define dos_write_protected 19
#define dos_general_failure 31
#define dos_disk_full 39
#define dos_cannot_make_entry 82
/* A name holding a character DOS keeps out of names (the number later DOS versions
   give it), and no free temporary name. */
#define dos_invalid_name 123
#define dos_no_temporary_name 1001

/* The last DOS error of the C library's file calls. */
extern int _doserrno;
/* Set by the critical-error handler: the driver's error code plus one, 0 for none. */
extern int16_t dos_critical_error;
/* What a failure that left no DOS error means (dos_general_failure unless a writer
   says otherwise: a write that wrote fewer bytes than asked, which DOS reports as a
   success, means the disk is full). */
extern int dos_fallback_error;

#endif
