/* Error numbers of failed system calls and their texts, as each machine's system
   words them ("No such file or directory" on the host, "File not found" on DOS). */
#ifndef MACHINE_SYSTEM_ERROR_H
#define MACHINE_SYSTEM_ERROR_H

#include <errno.h>

#include "machine/types.h"

/* The error number of a system call that has just failed, for handing back as the
   failure's value: EIO when the call left none, so that no failure is ever reported
   as a success. */
int failed_call_error(void);

/* The system's text for error number `error`, for "name: text" messages. */
const char* machine_error_text(int error);

#endif
