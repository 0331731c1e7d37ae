// A FAT12 floppy image made by mtools (mformat, then mcopy) from files in memory,
// the same bytes for the same files wherever and whenever it is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Reads the whole of a file the run made itself; false when it cannot.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes);

// The disk sizes DOS formats, in kilobytes: 360 (the PC1512's 5.25-inch drive), 720,
// 1200 and 1440.
bool known_disk_size(int kilobytes);

// The files' volume serial number: a hash of the disk's size and of every file's
// name and bytes, so that other files give another disk and the same files the same.
uint32_t volume_serial(int kilobytes, const std::vector<DiskFile>& files);

// The image file's name in the directory the runs work in.
constexpr const char* image_name = "DISK.IMG";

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
