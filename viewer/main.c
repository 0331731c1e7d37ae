/* picshow's entry point, the same on DOS and on the host. */
#include "viewer/picshow.h"

int main(int argc, char** argv) {
    return run_program(&picshow_program, argc, argv);
}
