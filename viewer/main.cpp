// picshow's entry point on the emulated PC1512.
#include <string>

#include "machine/machine.h"
#include "viewer/picshow.h"

int main(int argc, char** argv) {
    const std::string title = std::string("picshow") + (argc > 1 ? std::string(" ") + argv[1] : "");
    if (!machine_power_on(title.c_str())) {
        return 1;
    }
    const int status = picshow_main(argc, argv);
    machine_power_off();
    return status;
}
