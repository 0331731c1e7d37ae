// The volume labels of picprep's disks, in-process: a set of up to 99 disks is
// numbered after PICTURES, a longer one after DISK, since a label holds 11 characters.
#include "picprep/disk_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskLayout, EachDiskOfASetIsLabelledWithItsNumber) {
    struct Case {
        size_t disk, count;
        const char* label;
    };
    const Case cases[] = {{0, 1, "PICTURES"},     {0, 2, "PICTURES 1"},     {1, 2, "PICTURES 2"},
                          {9, 10, "PICTURES 10"}, {98, 120, "PICTURES 99"}, {99, 120, "DISK 100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disk << " of " << c.count);
        EXPECT_EQ(disk_label(c.disk, c.count), c.label);
    }
}

}  // namespace
