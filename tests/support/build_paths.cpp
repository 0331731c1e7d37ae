// Where the build put the programs the tests run, and where the bundled samples
// are: fixed when the tests are configured.
#include <string>

#include "tests/support/programs.h"

std::string picshow_path() {
    return PICSHOW_PATH;
}
std::string scrshow_path() {
    return SCRSHOW_PATH;
}
std::string make_testcard_path() {
    return MAKE_TESTCARD_PATH;
}
std::string make_palettes_path() {
    return MAKE_PALETTES_PATH;
}
std::string sample_path(const std::string& name) {
    return std::string(SAMPLES_DIR) + "/" + name;
}
