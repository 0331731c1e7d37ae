// scrshow's entry point on the emulated PC1512.
#include <string>

#include "loader/scrshow.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
    const std::string title = std::string("scrshow") + (argc > 1 ? std::string(" ") + argv[1] : "");
    if (!machine_power_on(title.c_str())) {
        return 1;
    }
    const int status = scrshow_main(argc, argv);
    machine_power_off();
    return status;
}
