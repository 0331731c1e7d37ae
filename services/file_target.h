// Where a write of a name would land, found as the safe file replacement finds it:
// for telling before the first write whether two of the run's files are one.
#pragma once

#include <sys/types.h>

#include <string>

struct FileTarget {
    bool found = false;   // the name leads to a place a write could reach
    bool exists = false;  // a file is there now (links followed)
    bool regular = false;
    dev_t device = 0;  // that file
    ino_t inode = 0;
    dev_t directory_device = 0;  // where a new file of that name would be made
    ino_t directory_inode = 0;
    std::string name;
};

FileTarget find_file_target(const char* path);

// True when writing either would write the other: the same file, or one new file of
// the same name in the same directory.
bool same_file_target(const FileTarget& a, const FileTarget& b);
