// Running the built programs as a user would, and reading what they leave behind:
// files, and the screenshot of the emulated monitor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct Env {
    std::string name;
    std::string value;
};

// Runs `program` with `args` and the environment of the test plus `env` (an empty
// value unsets the variable), standard input from `input`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<Env>& env = {}, const std::string& input = "");

// This process's environment as NAME=VALUE entries, without those that begin with
// one of `dropped` (a name and its "=", or the start of several names).
std::vector<std::string> environment_without(const std::vector<std::string>& dropped);

// Pointers to each of `strings` and a null pointer after them, the list execve takes
// for its arguments and its environment; valid while `strings` stays as it is.
std::vector<char*> exec_list(std::vector<std::string>& strings);

// Root is not stopped by permission bits, but a user namespace of its own, with no
// mapping for root, takes that power away: a run is then held to the owner's bits like
// anyone else. Returns the arguments of /usr/bin/unshare that do it: none when not
// root (run the program directly), {"unavailable"} when no namespace can be made.
std::vector<std::string> as_ordinary_user();

std::string picshow_path();
std::string scrshow_path();
std::string make_testcard_path();
std::string make_palettes_path();
// A file bundled in samples/ of the source tree.
std::string sample_path(const std::string& name);

// A fresh directory for one test, removed with everything in it by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

void write_file(const std::string& path, const Bytes& bytes);
// Writes `bytes` to the descriptor of a pipe or a FIFO and closes it; a reader that
// stops early only ends the writing.
void write_and_close(int fd, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);
// A stream holding exactly `bytes`, read from the start, so that reads past them
// meet the end of file; the caller closes it.
std::FILE* stream_of(const Bytes& bytes);

struct Screenshot {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB per index
    Bytes pixels;                   // one colour index per pixel
    bool has_phys = false;
    uint32_t phys_x = 0;
    uint32_t phys_y = 0;
};

// Reads an indexed PNG as the emulated machine writes it.
Screenshot read_screenshot(const std::string& path);
