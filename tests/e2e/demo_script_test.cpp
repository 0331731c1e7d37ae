// scripts/demo in a checkout it cannot build in: one line that says so, before it
// installs or configures anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

class DemoScript : public TempDirTest {};

// A checkout of root's, run by another user: the script's own copy, in a checkout
// that is made read-only here.
TEST_F(DemoScript, ACheckoutThatCannotBeWrittenIsSaidToBe) {
    const std::vector<std::string> user = as_ordinary_user();
    if (!user.empty() && user[0] == "unavailable") {
        GTEST_SKIP() << "no user namespace to run the script as another user";
    }
    const std::string checkout = path("checkout");
    ASSERT_EQ(mkdir(checkout.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((checkout + "/scripts").c_str(), 0755), 0);
    const std::string samples = sample_path("");
    const std::string source = samples.substr(0, samples.find_last_of('/', samples.size() - 2));
    write_file(checkout + "/scripts/demo", read_file(source + "/scripts/demo"));
    ASSERT_EQ(chmod((checkout + "/scripts/demo").c_str(), 0555), 0);
    ASSERT_EQ(chmod(checkout.c_str(), 0555), 0);
    std::vector<std::string> args = user;
    args.insert(args.end(), {"/bin/bash", checkout + "/scripts/demo"});
    const RunResult r = user.empty() ? run_program("/bin/bash", {checkout + "/scripts/demo"})
                                     : run_program("/usr/bin/unshare", args);
    chmod(checkout.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scripts/demo: " + checkout +
                         " cannot be written: the programs are built into build/ there; use a "
                         "checkout of your own\n");
}

}  // namespace
