// A FAT12 floppy image made on the host by running mtools (mformat, then mcopy) as
// disk_layout.h's image_runs says, from files in memory, in a private directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/disk_layout.h"

// Reads the whole of a file the run made itself; false when it cannot.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes);

// A new directory only this user can enter, under TMPDIR (or /tmp), by its absolute
// name; "" when none can be made. Until remove_private_dir, a signal that ends the
// program removes it with its files (it must hold files only).
std::string make_private_dir(const char* prefix);
void remove_private_dir(const std::string& dir);

// True when mformat and mcopy are in PATH.
bool mtools_found();

// Makes the image of `files` at `kilobytes` in a private temporary directory and
// returns its bytes in `image`; returns "" or the message for a failure.
std::string make_image(int kilobytes, const std::string& label, const std::vector<DiskFile>& files,
                       std::vector<uint8_t>* image);

// The room of an empty disk of that size, from an image mformat makes; returns "" or
// the message for a failure.
std::string disk_room(int kilobytes, DiskRoom* room);
