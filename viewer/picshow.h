/* picshow: shows a 1-, 4- or 8-bit BMP file on the PC1512's 16-colour screen and
   optionally saves the screen as a plane image file. */
#ifndef VIEWER_PICSHOW_H
#define VIEWER_PICSHOW_H

#include "display/program_frame.h"

extern const Program picshow_program;

/* Runs the program on the powered-on machine; returns the exit status. */
int picshow_main(int argc, char** argv);

#endif
