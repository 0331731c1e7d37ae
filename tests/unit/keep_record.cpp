// The in-process tests inspect the emulated machine's record of events and the
// screen at each key wait, which ordinary runs do not keep.
#include <gtest/gtest.h>

#include "machine/emulated/pc1512.h"

namespace {

class KeepMachineRecord : public ::testing::Environment {
public:
    void SetUp() override {
        machine_keeps_record = true;
        machine_keeps_key_wait_screen = true;
        machine_keeps_key_wait_planes = true;
    }
};

[[maybe_unused]] ::testing::Environment* const keep_record =
    ::testing::AddGlobalTestEnvironment(new KeepMachineRecord);

}  // namespace
