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

// Every run, failed or not, ends in the text mode it started in, its last mode
// set is that mode, and the machine's record stays within what one screen needs.
void check_machine_after_run(int status);

// Stops the run with a message when `holds` is false.
void check(bool holds, const char* what);
