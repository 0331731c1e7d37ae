/* scrshow: shows a plane image file on the PC1512's 16-colour screen until a key
   is pressed. */
#ifndef LOADER_SCRSHOW_H
#define LOADER_SCRSHOW_H

#include "display/program_frame.h"

extern const Program scrshow_program;

/* Runs the program on the powered-on machine; returns the exit status. */
int scrshow_main(int argc, char** argv);

#endif
