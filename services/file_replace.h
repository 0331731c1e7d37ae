// Writing a file on the host so that a failure, a signal or another user never
// leaves a broken or stolen file behind: the plane image export (through
// machine_replace_file) and the monitor's screenshot both write through here.
#pragma once

#include "machine/file_replace.h"

// How the new contents first reach the disk.
enum class TemporaryFile {
    best,   // unnamed (O_TMPFILE) where the file system has it, else named
    named,  // always a named temporary file, removed when a signal ends the program
};

// Writes `path` as a plain create of that name by this process would reach it, with
// the contents `write` puts out. A regular file (or a new one) is written into a
// temporary file in its directory, synced and renamed over the name only when
// complete, so an earlier file stays as it was on any failure; other targets (a
// device, a pipe) are written directly. A symbolic link is followed as the kernel
// does, but never one that the kernel's protected-symlink rule would refuse. The file
// gets no setuid, setgid or sticky bit and no mode a plain create or truncate by this
// process would not give it. Returns 0 or the error number of the first failure.
int replace_file(const char* path, FileContents write, void* context,
                 TemporaryFile temporary = TemporaryFile::best);
