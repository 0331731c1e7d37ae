// Decoding and fitting each picture in a child process of its own (forked by a small
// helper that picprep starts first), with its address space limited and a time
// limit: a hostile file (a decompression bomb, a PDF that draws a vast image many
// times, an SVG that opens a FIFO) costs at most those, and a decoder that runs out
// of memory ends the child, not picprep or its batch.
#pragma once

#include <cstdint>
#include <string>

#include "picprep/fitting.h"

// The memory a child may have (bytes of address space) and the seconds it may take.
struct DecodeBounds {
    uint64_t memory = 0;
    int seconds = 0;
};

// The seconds a decode may take: PICPREP_TIME_LIMIT, else 60.
int decode_seconds();

// The memory the decodes of a run may take at once: PICPREP_MEMORY_LIMIT (MiB), else
// half the machine's memory, at most 8 GiB, and never below what one decode needs.
uint64_t decode_memory();

// The memory a picture decoded alongside others is given at first; one that runs out
// is decoded again alone, with all of decode_memory().
constexpr uint64_t shared_decode_memory = uint64_t(512) << 20;

// Starts the helper that forks the decode children: called once, before libvips and
// before any thread, so that each child is a copy of a small single-threaded process.
// False (errno set) when it cannot be started.
bool start_decode_helper();

// Ends the helper and waits for it, so that its children's processor time is counted
// in picprep's own, as a program that times picprep sees it.
void stop_decode_helper();

// Fits the picture at `path` in a child process within `bounds`; returns "" or the
// reason it cannot be read. `out_of_memory` tells that the child ran out of memory.
std::string fit_picture_bounded(const std::string& path, Fit fit, uint32_t background,
                                const DecodeBounds& bounds, FittedPicture* out,
                                bool* out_of_memory);
