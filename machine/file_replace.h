/* Writing a file so that a failure never leaves a broken file where a good one
   was: the plane image export writes through here. */
#ifndef MACHINE_FILE_REPLACE_H
#define MACHINE_FILE_REPLACE_H

#include <stdio.h>

#include "machine/types.h"

/* Writes the whole file to `file`; returns 0, or the error number of the first
   failure (from failed_call_error at the call that failed). */
typedef int (*FileContents)(FILE* file, void* context);

/* Writes `path`, as a plain create of that name would reach it, with the contents
   `write` puts out. The host writes a regular (or new) file into a temporary file
   in its directory and renames it over the name only when complete and synced, and
   writes other targets (a device, a pipe) directly; DOS writes the file in place.
   Returns 0 or the error number of the first failure. */
int machine_replace_file(const char* path, FileContents write, void* context);

#endif
