// What the fuzz targets and the fixed sweep of the ordinary tests share: the input
// as a file the programs can open by name, a run on a freshly powered-on machine
// with the programs' output discarded, and the checks every run must pass whatever
// the input was. A check names what failed; the fuzz targets stop on it, the sweep
// reports it with its case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Puts the input in an in-memory file and returns a name that opens it.
std::string input_file(const uint8_t* data, size_t size);

// A fresh directory for exports: in memory when the machine has /dev/shm, so that
// the export's sync costs nothing, the temporary directory otherwise.
std::string make_export_dir();

// Runs a program's entry point as at program start, on a PC1512 with its adaptor
// just powered on, keeping display memory at the key wait (and what the monitor
// shows, when `keep_screen`) but no record of events, with its messages and console
// output discarded. Returns its exit status.
int run_quietly(int (*program_main)(int, char**), const std::string& first,
                const std::string& second = "", bool keep_screen = false);

// Every run, failed or not, ends in the text mode it started in, with the mode
// register set as the BIOS sets it for that mode, and waits for a key only when it
// succeeds. Returns what does not hold, or nullptr.
const char* machine_fault(int status);

// Whether display memory at the key wait holds the plane image file of `size`
// bytes: plane k at offsets 0 to 16190 from file offset k × 16191 on, and 0 where
// the file ends first.
bool key_wait_planes_hold(const uint8_t* file, size_t size);

// picshow on the bytes as the bitmap, exporting into `export_dir` (empty before and
// after): the machine checks, and a successful run leaves exactly the plane image
// file of the screen it showed, a failed one nothing. Returns what does not hold,
// or nullptr.
const char* picshow_run_fault(const uint8_t* data, size_t size, const std::string& export_dir);

// scrshow on the bytes as the plane image file: an in-memory file always loads, and
// display memory holds the planes it holds, colour 0 where it ends and past the
// plane image. Returns what does not hold, or nullptr.
const char* scrshow_run_fault(const uint8_t* data, size_t size);

// picshow on the bytes as the bitmap, without an export: the machine checks, and
// either the screen at the key wait is the plain reading's, or the run fails where
// the plain reading refuses the file. Returns what does not hold, or nullptr.
const char* picshow_reading_fault(const uint8_t* data, size_t size);

// Stops the fuzz run with a message when `fault` is not nullptr.
void stop_on(const char* fault);
