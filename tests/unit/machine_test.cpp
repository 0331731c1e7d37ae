// The emulated PC1512 driven through its ports, BIOS calls and display memory.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/pc1512.h"

TEST(Machine, StartsInColourTextModeWithPcBiosValues) {
    machine_reset(MachineKind::pc1512);
    EXPECT_EQ(bios_get_video_mode(), 3);
    EXPECT_EQ(bios_data_read(0x65), 0x29);
    EXPECT_EQ(bios_data_read(0x66), 0x30);
}
