// Saving the 16-colour screen as a plane image file.
#pragma once

enum class ExportStatus {
    ok,
    out_of_memory,  // the plane image buffer could not be allocated
    file_failed,    // the file could not be created, written or closed
};

struct ExportResult {
    ExportStatus status;
    int error;  // file_failed: the error number of the first failure
};

// Writes planes 0 to 3 of display memory to `path`. A regular file (or a new one)
// is replaced only once everything has reached the disk; a failure leaves any
// earlier file of that name as it was. Other targets (a device, a pipe) are written
// directly.
ExportResult export_screen(const char* path);
