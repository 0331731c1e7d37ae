// What goes on a disk for the PC1512, decided without touching a file, so that
// anything that makes the same disk elsewhere (the web page, with mtools of its own)
// gives the same bytes: the mtools runs that make the image and their settings, the
// room an empty disk has, which picture goes on which disk, and each disk's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/options.h"

// The image file's name in the directory the runs work in.
constexpr const char* image_name = "DISK.IMG";

// One file on the disk: its 8.3 name there, in capitals, and its bytes.
struct DiskFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// What an empty disk of a format holds, from the boot sector mformat writes.
struct DiskRoom {
    uint32_t cluster_bytes = 0;
    uint32_t clusters = 0;      // for files
    uint32_t root_entries = 0;  // in the root directory, the volume label's included
};

// One run of an mtools program: "mformat" or "mcopy", and its arguments.
struct ToolRun {
    std::string tool;
    std::vector<std::string> arguments;
};

// A prepared picture for the disks.
struct DiskPicture {
    std::string picture;  // its name as given
    std::string name;     // its 8.3 name on the disk
    std::vector<uint8_t> bytes;
};

struct DiskPrograms {
    DiskFile viewer;  // PICSHOW.COM
    DiskFile loader;  // SCRSHOW.COM
};

// Each disk's pictures, as indices into the pictures.
using DiskPlan = std::vector<std::vector<size_t>>;

// The disk sizes DOS formats, in kilobytes: 360 (the PC1512's 5.25-inch drive), 720,
// 1200 and 1440.
bool known_disk_size(int kilobytes);

// The files' volume serial number: a hash of the disk's size and of every file's
// name and bytes, so that other files give another disk and the same files the same.
uint32_t volume_serial(int kilobytes, const std::vector<DiskFile>& files);

// The whole making of an image, in order, for every place that makes one (picprep,
// and the web page with the same mtools 4.0.32, whose banner is in the boot sector):
// in a directory holding each of `files` under its 8.3 name and no DISK.IMG yet,
// DISK.IMG is made and formatted at `kilobytes` with `serial` and `label`, then
// every file is copied onto it in their order, one directory entry each. Only these
// names reach the arguments, each behind "./" or "::" so that none can be taken for
// an option or a drive. mtools runs with the environment `mtools_environment` gives
// and nothing else: the configuration `mtools_configuration` (through MTOOLSRC, and
// HOME pointed at the same directory, which has no .mtoolsrc), and the release's
// date as SOURCE_DATE_EPOCH in UTC, which dates every file.
std::vector<ToolRun> image_runs(int kilobytes, uint32_t serial, const std::string& label,
                                const std::vector<DiskFile>& files);

// The mtools configuration the runs read: no long names (DOS 3.2 knows none), names
// kept in capitals, no check of the geometry against a real drive.
extern const char* const mtools_configuration;

// The environment of every run, for a private directory `dir` holding the
// configuration as "mtoolsrc": NAME=VALUE entries.
std::vector<std::string> mtools_environment(const std::string& dir);

// The seconds since 1970 of the release's date (midnight, UTC).
int64_t release_time();

// The room of an empty disk from the boot sector of an image mformat made; false when
// it gives none.
bool room_of_empty_image(const std::vector<uint8_t>& image, DiskRoom* room);

// The pictures in their order over as many disks as they need, each disk filled while
// its clusters and root directory hold them beside both programs, SHOW.BAT and
// READ.ME (whose table lists every disk, so the plan is made again with more room
// for it until it fits); false when a picture fits on no disk.
bool plan_disks(const std::vector<DiskPicture>& pictures, const DiskPrograms& programs,
                const DiskRoom& room, OutputKind kind, DiskPlan* plan);

// The volume label of disk `disk` (from 0) of `count`.
std::string disk_label(size_t disk, size_t count);

// The files of disk `disk` in the order they go on it: PICSHOW.COM, SCRSHOW.COM,
// SHOW.BAT (a slide show DOS 3.2's COMMAND.COM runs), READ.ME (DOS text) and the
// disk's pictures.
std::vector<DiskFile> disk_files(const std::vector<DiskPicture>& pictures,
                                 const DiskPrograms& programs, const DiskPlan& plan, size_t disk,
                                 OutputKind kind);
