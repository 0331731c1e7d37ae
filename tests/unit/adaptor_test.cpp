// The display adaptor library against the emulated machine.
#include <gtest/gtest.h>

#include "display/adaptor.h"
#include "machine/pc1512.h"

TEST(Adaptor, DetectsThePc1512Adaptor) {
    machine_reset(MachineKind::pc1512);
    adaptor_reset();
    EXPECT_EQ(detect_adaptor(), 1);
}
