// scrshow's entry point on the emulated PC1512.
#include "loader/scrshow.h"

int main(int argc, char** argv) {
    return run_program(scrshow_program, argc, argv);
}
