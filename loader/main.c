/* scrshow's entry point, the same on DOS and on the host. */
#include "loader/scrshow.h"

int main(int argc, char** argv) {
    return run_program(&scrshow_program, argc, argv);
}
