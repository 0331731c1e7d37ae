// The DOS programs' time on the PC1512 as DOSBox-X emulates it at a fixed rate of 500
// instructions a millisecond (cycles=fixed 500), about an 8 MHz 8086, and as long as
// a PC1512 owner waits for the same runs from a 360 KB floppy and from a hard disk
// of the time (disk_model.h, on the runs' traced DOS calls), with the program's own
// load from the disk and without it. RUN.COM times each run
// inside the emulated machine, from just before DOS loads the program to its key
// wait, by the BIOS tick count and channel 0 of the 8253, and traces its INT 21h
// calls. The pictures are made here: the bundled 8-bit test card, a 640 × 200
// photograph-like picture (a smooth scene under fine noise, so that neighbouring
// pixels mostly differ, as in a photograph) at 4 and 8 bits, stored plainly and in
// RLE8 and RLE4 by an encoder that writes runs of three or more and absolute
// stretches for the rest, and the same pictures as runs of one pixel each; a flat
// drawing of runs of 16 pixels; the photograph's plane image file for scrshow.
//
//   dos_speed DOS_DIR HARNESS NODE TESTCARD_BMP
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/disk_model.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

struct Run {
    const char* tag;
    const char* what;
    const char* program;
    const char* file;
    const char* plain;  // the run of the same picture stored plainly, for RLE runs
};

const Run runs[] = {
    {"S", "scrshow, the photograph's 4PL", "SCRSHOW", "PHOTO.4PL", nullptr},
    {"C8", "picshow, 8-bit test card", "PICSHOW", "TESTCARD.BMP", nullptr},
    {"P1", "picshow, 1 bit", "PICSHOW", "P1.BMP", nullptr},
    {"P4", "picshow, 4-bit photograph", "PICSHOW", "PHOTO4.BMP", nullptr},
    {"P8", "picshow, 8-bit photograph", "PICSHOW", "PHOTO8.BMP", nullptr},
    {"R8P", "RLE8 photograph", "PICSHOW", "RLE8P.BMP", "P8"},
    {"R8F", "RLE8 flat drawing (runs of 16)", "PICSHOW", "RLE8F.BMP", "P8"},
    {"R81", "RLE8 photograph, runs of one", "PICSHOW", "RLE81.BMP", "P8"},
    {"R4P", "RLE4 photograph", "PICSHOW", "RLE4P.BMP", "P4"},
    {"R41", "RLE4 photograph, runs of one", "PICSHOW", "RLE41.BMP", "P4"},
};

uint32_t noise(int32_t x, int32_t y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The scene's brightness, 0 to 1: a sky, hills and a sun, smooth everywhere.
double brightness(int32_t x, int32_t y) {
    const double u = x / 640.0;
    const double v = y / 200.0;
    const double hill = 0.55 + 0.15 * std::sin(u * 7.0) + 0.08 * std::sin(u * 23.0 + 1.0);
    const double sun = std::exp(-((u - 0.7) * (u - 0.7) * 40 + (v - 0.2) * (v - 0.2) * 60));
    const double b = v < hill ? 0.35 + 0.4 * (1 - v) + 0.5 * sun : 0.2 + 0.3 * (v - hill);
    return std::min(0.999, std::max(0.0, b));
}

// Each pixel of the photograph: its brightness in `levels` steps, with noise of
// `spread` steps from least to most, as grain and detail give a photograph.
int photo_level(int32_t x, int32_t y, int levels, double spread) {
    const double grain = (double(noise(x, y) % 1000) / 1000.0 - 0.5) * spread;
    return std::min(levels - 1, std::max(0, int(brightness(x, y) * levels + grain)));
}

// At 8 bits neighbouring pixels mostly differ, so that an encoder writes mostly
// absolute stretches; at 4 bits, dithered to 16 colours, runs of a few are common.
int photo8(int32_t x, int32_t y) {
    const int hue = (x / 40 + y / 50) % 8;
    return hue * 32 + photo_level(x, y, 32, 4.0);
}

int photo4(int32_t x, int32_t y) {
    return photo_level(x, y, 16, 1.0);
}

std::vector<uint32_t> palette(int entries) {
    std::vector<uint32_t> rgb;
    for (int i = 0; i < entries; ++i) {
        rgb.push_back(uint32_t((i * 37) & 255) << 16 | uint32_t((i * 91) & 255) << 8 |
                      uint32_t((i * 53) & 255));
    }
    return rgb;
}

// Every pixel a run of one, every row closed by an end of line.
Bytes runs_of_one(uint16_t depth, const std::function<int(int32_t, int32_t)>& pixel) {
    Bytes out;
    for (int32_t y = 199; y >= 0; --y) {
        for (int32_t x = 0; x < 640; ++x) {
            out.push_back(1);
            out.push_back(uint8_t(depth == 4 ? pixel(x, y) << 4 : pixel(x, y)));
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

Bytes encoded_bmp(uint16_t depth, Bytes data) {
    BmpFile bmp;
    bmp.width = 640;
    bmp.height = 200;
    bmp.depth = depth;
    bmp.compression = depth == 8 ? 1 : 2;
    bmp.palette = make_palette(palette(1 << depth));
    bmp.pixels = std::move(data);
    return make_bmp(bmp);
}

void write_pictures(const std::string& input) {
    write_file(input + "/P1.BMP",
               make_packed_bmp(1, 640, 200, palette(2),
                               [](int32_t x, int32_t y) { return int((x + y) & 1); }));
    write_file(input + "/PHOTO4.BMP", make_packed_bmp(4, 640, 200, palette(16), photo4));
    write_file(input + "/PHOTO8.BMP", make_packed_bmp(8, 640, 200, palette(256), photo8));
    write_file(input + "/RLE8P.BMP", encoded_bmp(8, encode_rle(8, 640, 200, photo8)));
    write_file(input + "/RLE8F.BMP",
               encoded_bmp(8, encode_rle(8, 640, 200, [](int32_t x, int32_t y) {
                               return int((x / 16 + y) & 255);
                           })));
    write_file(input + "/RLE81.BMP", encoded_bmp(8, runs_of_one(8, photo8)));
    write_file(input + "/RLE4P.BMP", encoded_bmp(4, encode_rle(4, 640, 200, photo4)));
    write_file(input + "/RLE41.BMP", encoded_bmp(4, runs_of_one(4, photo4)));
}

struct Result {
    bool ran = false;
    double emulated = 0;
    // From the load of the program to its key wait, and the same without the load.
    double floppy = 0, floppy_run = 0, hard_disk = 0, hard_disk_run = 0;
    std::vector<FileRead> reads;
};

// The modelled time of the program's own load alone, from either drive.
double load_seconds(const DriveModel& drive, int64_t program_bytes) {
    return modelled_seconds(drive, program_bytes, 0, {}, 0);
}

// RUN.COM's result line and trace of one run, replayed on both drives.
Result result_of(const std::string& output, const std::string& input, const Run& run) {
    Result r;
    std::ifstream in(output + "/" + run.tag + ".RES");
    unsigned status, before, after, reached, t0h, t0l, c0, t1h, t1l, c1;
    in >> std::hex >> status >> before >> after >> reached >> t0h >> t0l >> c0 >> t1h >> t1l >> c1;
    if (!in || reached != 1 || status != 0) {
        return r;
    }
    const double start = bios_clock_seconds(uint16_t(t0h), uint16_t(t0l), uint16_t(c0));
    const double end =
        seconds_after(start, bios_clock_seconds(uint16_t(t1h), uint16_t(t1l), uint16_t(c1)));
    const auto calls = read_trace(output + "/" + run.tag + ".TRC", start);
    const int64_t program = int64_t(read_file(input + "/" + run.program + ".COM").size());
    const int64_t file = int64_t(read_file(input + "/" + run.file).size());
    r.ran = true;
    r.emulated = end;
    r.reads = file_reads(calls);
    r.floppy = modelled_seconds(floppy_360k, program, file, calls, end);
    r.hard_disk = modelled_seconds(hard_disk_20m, program, file, calls, end);
    // Each place of the disk in its turn gives the load the same time with the run
    // after it or alone, so the difference is the time after the load.
    r.floppy_run = r.floppy - load_seconds(floppy_360k, program);
    r.hard_disk_run = r.hard_disk - load_seconds(hard_disk_20m, program);
    return r;
}

// What an RLE bitmap's codes hold: "runs 20 % of the pixels (4,000 codes), absolute
// stretches 80 % (900 codes)".
std::string rle_makeup(const Bytes& file) {
    if (file.size() < 14) {
        return "";
    }
    size_t at = size_t(file[10] | file[11] << 8 | file[12] << 16 | uint32_t(file[13]) << 24);
    const bool four_bit = file[28] == 4;
    int64_t runs = 0, run_pixels = 0, stretches = 0, stretch_pixels = 0;
    while (at + 1 < file.size()) {
        const int count = file[at];
        const int value = file[at + 1];
        at += 2;
        if (count > 0) {
            ++runs;
            run_pixels += count;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            at += 2;
        } else if (value > 2) {
            const int bytes = four_bit ? (value + 1) / 2 : value;
            ++stretches;
            stretch_pixels += value;
            at += size_t(bytes + bytes % 2);
        }
    }
    const double pixels = double(std::max<int64_t>(1, run_pixels + stretch_pixels));
    char text[160];
    std::snprintf(text, sizeof text,
                  "runs %.0f %% of the pixels (%lld codes), absolute stretches %.0f %% (%lld)",
                  100.0 * double(run_pixels) / pixels, static_cast<long long>(runs),
                  100.0 * double(stretch_pixels) / pixels, static_cast<long long>(stretches));
    return text;
}

// "203 reads: 203 × 640", the commonest sizes first.
std::string reads_text(const std::vector<FileRead>& reads) {
    std::map<int64_t, int> counts;
    for (const FileRead& read : reads) {
        ++counts[read.length];
    }
    std::vector<std::pair<int, int64_t>> sizes;
    for (const auto& [length, count] : counts) {
        sizes.push_back({-count, length});
    }
    std::sort(sizes.begin(), sizes.end());
    std::ostringstream text;
    text << reads.size() << " reads:";
    for (size_t i = 0; i < sizes.size() && i < 4; ++i) {
        text << (i ? "," : "") << " " << -sizes[i].first << " x " << sizes[i].second;
    }
    if (sizes.size() > 4) {
        text << ", ...";
    }
    return text.str();
}

std::string job_text(const std::string& input, const std::string& output) {
    std::ostringstream job;
    job << "{\"input\": \"" << input << "\", \"output\": \"" << output
        << "\", \"cycles\": \"fixed 500\", \"chunk\": 1, \"parallel\": 3, \"attempts\": 30"
        << ", \"timeout\": 600, \"groups\": [";
    bool first = true;
    for (const Run& run : runs) {
        job << (first ? "" : ", ") << "[";
        if (std::string(run.tag) == "S") {
            // The plane image file comes from picshow's export of the photograph.
            job << "\"RUN X PICSHOW.COM PHOTO4.BMP PHOTO.4PL\", ";
        }
        job << "\"RUN " << run.tag << " " << run.program << ".COM " << run.file << "\"]";
        first = false;
    }
    job << "]}";
    return job.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: dos_speed DOS_DIR HARNESS NODE TESTCARD_BMP\n");
        return 2;
    }
    const std::string dos_dir = argv[1];
    const std::string work = make_temp_dir();
    const std::string input = work + "/input";
    const std::string output = work + "/output";
    if (std::system(("mkdir -p '" + input + "' '" + output + "'").c_str()) != 0) {
        return 1;
    }
    for (const char* file : {"PICSHOW.COM", "SCRSHOW.COM", "RUN.COM"}) {
        write_file(input + "/" + file, read_file(dos_dir + "/" + file));
    }
    write_file(input + "/TESTCARD.BMP", read_file(argv[4]));
    write_pictures(input);
    const std::string text = job_text(input, output);
    write_file(work + "/job.json", Bytes(text.begin(), text.end()));
    const std::string command =
        std::string("\"") + argv[3] + "\" \"" + argv[2] + "\" \"" + work + "/job.json\"";
    // A run whose emulator never finished is reported as failed below.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "dos_speed: the DOSBox-X harness failed for some runs\n");
    }
    // The plane image file the export wrote is scrshow's input.
    write_file(input + "/PHOTO.4PL", read_file(output + "/PHOTO.4PL"));
    std::printf(
        "DOSBox-X, machine=amstrad, cputype=8086, cycles=fixed 500; seconds from the load "
        "to the key wait,\nemulated and modelled from a 360 KB floppy and from a hard "
        "disk (disk_model.h), each with the\nprogram's own load from the disk (load to "
        "exit) and without it (run: its first instruction\nto its key wait):\n");
    std::printf("  %-32s %8s %8s %8s %8s %8s  %s\n", "run", "emulated", "floppy", "(run)", "hard",
                "(run)", "the file's reads");
    std::map<std::string, Result> results;
    int status = 0;
    for (const Run& run : runs) {
        const Result r = result_of(output, input, run);
        results[run.tag] = r;
        if (!r.ran) {
            std::printf("  %-32s failed\n", run.what);
            status = 1;
            continue;
        }
        std::printf("  %-32s %8.3f %8.2f %8.2f %8.2f %8.2f  %s\n", run.what, r.emulated, r.floppy,
                    r.floppy_run, r.hard_disk, r.hard_disk_run, reads_text(r.reads).c_str());
    }
    for (const char* program : {"PICSHOW", "SCRSHOW"}) {
        const int64_t bytes = int64_t(read_file(input + "/" + program + ".COM").size());
        std::printf(
            "  the load of %s.COM (%lld bytes): %.2f s from the floppy, %.2f s from the "
            "hard disk\n",
            program, static_cast<long long>(bytes), load_seconds(floppy_360k, bytes),
            load_seconds(hard_disk_20m, bytes));
    }
    std::printf("RLE against the same picture stored plainly (emulated):\n");
    for (const Run& run : runs) {
        if (run.plain && results[run.tag].ran && results[run.plain].ran) {
            std::printf("  %-32s %6.2f  %s\n", run.what,
                        results[run.tag].emulated / results[run.plain].emulated,
                        rle_makeup(read_file(input + "/" + run.file)).c_str());
        }
    }
    remove_tree(work);
    return status;
}
