// A plain reading of a BMP file as picshow is to show it, written apart from the
// viewer: the header read field by field from the bytes in memory, then every stored
// row in file order and every group of it read from the row's start, or the
// run-length codes decoded one after another, plotted into a 640 × 200 screen of
// colour numbers with the same clipping and thresholds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PlainPicture {
    bool shown;                    // false: the file is refused before the mode switch
    std::vector<uint8_t> colours;  // 640 × 200 colour numbers, line by line
};

// Reads the bytes into `picture`, reusing the memory its colours hold, so that a
// fuzz run does not take a fresh screen's worth for every input.
void read_plainly(const uint8_t* data, size_t size, PlainPicture& picture);
