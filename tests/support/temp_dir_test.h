// A test fixture with a fresh directory of its own, removed with everything in it
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/programs.h"

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};
