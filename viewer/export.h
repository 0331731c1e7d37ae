/* Saving the 16-colour screen as a plane image file. */
#ifndef VIEWER_EXPORT_H
#define VIEWER_EXPORT_H

#include "machine/types.h"

/* Writes planes 0 to 3 of display memory to `path` through the machine's safe file
   replacement: a failure leaves any earlier file of that name as it was where the
   machine can keep it. Returns 0, or the error number of the first failure: ENOMEM
   when the plane image buffer could not be allocated. */
int export_screen(const char* path);

#endif
