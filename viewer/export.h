// Saving the 16-colour screen as a plane image file.
#pragma once

// Writes planes 0 to 3 of display memory to `path`. A regular file (or a new one)
// is replaced only once everything has reached the disk; a failure leaves any
// earlier file of that name as it was. Other targets (a device, a pipe) are written
// directly. Returns 0, or the error number of the first failure: ENOMEM when the
// plane image buffer could not be allocated.
int export_screen(const char* path);
