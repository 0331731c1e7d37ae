// picprep's command line: what to read, what to write and how to prepare it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picprep/screen_search.h"

// How the picture meets the monitor's 4:3 screen.
enum class Fit {
    contain,  // the whole picture at its shape, bars around it
    cover,    // the screen filled at the picture's shape, cropped around the centre
    stretch,  // the screen filled, the shape ignored
};

// How the colours are reduced to the ones the monitor shows.
enum class Dither {
    none,             // the nearest colour, pixel by pixel
    sierra_lite,      // error diffusion to three neighbours
    floyd_steinberg,  // error diffusion to four neighbours
    sierra,           // error diffusion to ten neighbours over two rows
};

enum class OutputKind {
    bitmap,       // a 4-bit BMP for picshow
    plane_image,  // a plane image file for scrshow
};

struct Options {
    Fit fit = Fit::contain;
    Dither dither = Dither::sierra_lite;
    int passes = search_passes;  // at most, of the search after the diffusion; 0: none
    uint32_t background = 0;     // 0xRRGGBB under transparent parts and in the bars
    std::string preview;         // a PNG of what the output shows, when set
    int preview_width = 960;
    int preview_height = 720;
    std::string out_dir;  // many pictures, each to a file of its own there, when set
    OutputKind format = OutputKind::bitmap;
    bool previews = false;  // with out_dir: a PNG beside each output
    std::string disk;       // many pictures onto floppy images of this name, when set
    int disk_size = 360;    // the disks' size in kilobytes
    std::vector<std::string> pictures;
    std::string output;  // the one output without out_dir
    OutputKind output_kind = OutputKind::bitmap;
};

enum class Command {
    run,
    help,
    version,
    syntax_error,
};

// Reads the arguments; on a syntax error `error` holds the line to print.
Command parse_options(int argc, char** argv, Options* options, std::string* error);

// The usage text --help prints.
extern const char* const picprep_usage;
