// picshow's entry point on the emulated PC1512.
#include "viewer/picshow.h"

int main(int argc, char** argv) {
    return run_program(picshow_program, argc, argv);
}
