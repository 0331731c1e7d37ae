// picprep --disk: the pictures prepared as they are alone, then as many FAT12 floppy
// images as they need, each holding PICSHOW.COM and SCRSHOW.COM, its pictures under
// 8.3 names, a slide show SHOW.BAT and a READ.ME listing every picture.
#pragma once

#include <string>
#include <vector>

#include "picprep/options.h"

// The directories the DOS programs are looked for in, for picprep at `executable`:
// PREFIX/share/picshow/dos for an installed picprep in PREFIX/bin (as the build's
// install directories place them), then the build tree's dos/ beside picprep's own
// directory.
std::vector<std::string> dos_program_dirs(const std::string& executable);

// Names of the images: OUT.img alone, or OUT-1.img, OUT-2.img, ... for `count` disks.
std::vector<std::string> disk_outputs(const std::string& output, size_t count);

// Makes the disks of options.pictures at options.disk; returns the exit status.
int make_disks(const Options& options);
