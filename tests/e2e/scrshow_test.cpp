// scrshow run as a user would: messages, statuses and the screen it shows.
#include <gtest/gtest.h>

#include "tests/support/programs.h"

TEST(Scrshow, WithoutArgumentsPrintsItsSyntax) {
    const RunResult r = run_program(scrshow_path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Syntax: SCRSHOW <4plfile>\n");
}
