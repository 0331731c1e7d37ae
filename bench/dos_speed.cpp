// The DOS programs' time on the PC1512 as DOSBox-X emulates it at a fixed rate of 500
// instructions a millisecond (cycles=fixed 500), about an 8 MHz 8086: scrshow of the
// test card's plane image file, and picshow of 640 × 200 bitmaps at 1, 4 and 8 bits
// and in RLE8. RUN.COM times each run inside the emulated machine, from just before
// DOS loads the program to its key wait, by the BIOS tick count and channel 0 of the
// 8253.
//
//   dos_speed DOS_DIR HARNESS NODE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"

namespace {

constexpr double pit_hz = 1193182.0;

std::vector<uint32_t> palette(int entries) {
    std::vector<uint32_t> rgb;
    for (int i = 0; i < entries; ++i) {
        rgb.push_back(uint32_t((i * 37) & 255) << 16 | uint32_t((i * 91) & 255) << 8 |
                      uint32_t((i * 53) & 255));
    }
    return rgb;
}

struct Run {
    const char* tag;
    const char* what;
    std::string command;
};

// Seconds from RUN.COM's result line: ticks and counts at the start and the key wait.
double seconds(const std::string& result_path) {
    std::ifstream in(result_path);
    unsigned status, before, after, reached, t0h, t0l, c0, t1h, t1l, c1;
    in >> std::hex >> status >> before >> after >> reached >> t0h >> t0l >> c0 >> t1h >> t1l >> c1;
    if (!in || reached != 1 || status != 0) {
        return -1;
    }
    const double ticks = double((uint32_t(t1h) << 16 | t1l) - (uint32_t(t0h) << 16 | t0l));
    return (ticks * 65536.0 + double(int(c0) - int(c1))) / pit_hz;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dos_speed DOS_DIR HARNESS NODE\n");
        return 2;
    }
    const std::string dos_dir = argv[1];
    const std::string work = make_temp_dir();
    const std::string input = work + "/input";
    const std::string output = work + "/output";
    if (std::system(("mkdir -p '" + input + "' '" + output + "'").c_str()) != 0) {
        return 1;
    }
    for (const char* file : {"PICSHOW.COM", "SCRSHOW.COM", "RUN.COM", "TESTCARD.4PL"}) {
        write_file(input + "/" + file, read_file(dos_dir + "/" + file));
    }
    const auto pixel = [](int32_t x, int32_t y) { return int((x / 8 + y) & 255); };
    write_file(input + "/P1.BMP",
               make_packed_bmp(1, 640, 200, palette(2),
                               [](int32_t x, int32_t y) { return int((x + y) & 1); }));
    write_file(input + "/P4.BMP",
               make_packed_bmp(4, 640, 200, palette(16),
                               [](int32_t x, int32_t y) { return int((x / 8 + y) & 15); }));
    write_file(input + "/P8.BMP", make_packed_bmp(8, 640, 200, palette(256), pixel));
    BmpFile rle;
    rle.width = 640;
    rle.height = 200;
    rle.depth = 8;
    rle.compression = 1;
    rle.palette = make_palette(palette(256));
    rle.pixels =
        encode_rle(8, 640, 200, [](int32_t x, int32_t y) { return int((x / 16 + y) & 255); });
    write_file(input + "/PR.BMP", make_bmp(rle));

    const std::vector<Run> runs = {
        {"S", "scrshow of a plane image file", "RUN S SCRSHOW.COM TESTCARD.4PL"},
        {"P1", "picshow, 640 x 200 at 1 bit", "RUN P1 PICSHOW.COM P1.BMP"},
        {"P4", "picshow, 640 x 200 at 4 bits", "RUN P4 PICSHOW.COM P4.BMP"},
        {"P8", "picshow, 640 x 200 at 8 bits", "RUN P8 PICSHOW.COM P8.BMP"},
        {"PR", "picshow, 640 x 200 in RLE8", "RUN PR PICSHOW.COM PR.BMP"},
    };
    std::ostringstream job;
    job << "{\"input\": \"" << input << "\", \"output\": \"" << output
        << "\", \"cycles\": \"fixed 500\", \"chunk\": 1, \"parallel\": " << runs.size()
        << ", \"timeout\": 600, \"groups\": [";
    for (size_t i = 0; i < runs.size(); ++i) {
        job << (i ? ", " : "") << "[\"" << runs[i].command << "\"]";
    }
    job << "]}";
    const std::string text = job.str();
    write_file(work + "/job.json", Bytes(text.begin(), text.end()));
    const std::string command =
        std::string("\"") + argv[3] + "\" \"" + argv[2] + "\" \"" + work + "/job.json\"";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "dos_speed: the DOSBox-X harness failed\n");
        remove_tree(work);
        return 1;
    }
    std::printf(
        "DOSBox-X, machine=amstrad, cputype=8086, cycles=fixed 500; from the load to "
        "the key wait:\n");
    int status = 0;
    for (const Run& run : runs) {
        const double s = seconds(output + "/" + run.tag + ".RES");
        if (s < 0) {
            std::printf("  %-32s failed\n", run.what);
            status = 1;
        } else {
            std::printf("  %-32s %7.3f s\n", run.what, s);
        }
    }
    remove_tree(work);
    return status;
}
