// What the fuzz targets share: the input as a file the programs can open by name,
// a freshly powered-on machine for every input, and the checks every run must pass
// whatever the input was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Puts the input in an in-memory file and returns a name that opens it.
std::string input_file(const uint8_t* data, size_t size);

// A PC1512 with its adaptor, just powered on, and the adaptor library unprobed.
void power_on_afresh();

// Runs a program's entry point with its messages and console output discarded.
int run_quietly(int (*program_main)(int, char**), const std::string& first,
                const std::string& second = "");

// Every run, failed or not, ends in the text mode it started in, with the mode
// register set as the BIOS sets it for that mode, and waits for a key only when it
// succeeds.
void check_machine_after_run(int status);

// Whether display memory at the key wait holds the plane image file of `size`
// bytes: plane k at offsets 0 to 16190 from file offset k × 16191 on, and 0 where
// the file ends first.
bool key_wait_planes_hold(const uint8_t* file, size_t size);

// Stops the run with a message when `holds` is false.
void check(bool holds, const char* what);
