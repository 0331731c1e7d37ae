// The drive and DOS model the DOS benchmark replays traced reads on: what a
// program's reads cost from a 360 KB floppy and a hard disk, by the size of each
// read and the work between them.
#include "bench/disk_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint16_t file_handle = 5;

// A trace: the file opened at 0, then `reads` reads of `length` bytes each, with
// `work` seconds of the program's own between one and the next.
std::vector<DosCall> trace(int reads, uint16_t length, double work) {
    std::vector<DosCall> calls = {{0x3D00, 0, 0, 0, 0.0, 0.0, file_handle, 0, 0}};
    double t = 0;
    for (int i = 0; i < reads; ++i) {
        t += work;
        calls.push_back({0x3F00, file_handle, length, 0, t, t, length, 0, 0});
    }
    return calls;
}

double end_of(const std::vector<DosCall>& calls) {
    return calls.back().after;
}

// 64,000 bytes a row at a time, a few milliseconds of drawing after each, ask for
// every next sector just after it passed: a turn a sector from the floppy, some
// 25 s. In three large reads it is a turn a track side and most of one a cylinder,
// some 4 s; a hard disk turns twelve times as fast.
TEST(DiskModel, ReadsARowAtATimeWaitATurnASector) {
    struct Case {
        const char* what;
        const DriveModel& drive;
        int reads;
        uint16_t length;
        double least, most;  // seconds
    };
    const Case cases[] = {
        {"floppy, rows", floppy_360k, 100, 640, 20.0, 30.0},
        {"floppy, blocks", floppy_360k, 3, 21334, 3.0, 6.0},
        {"hard disk, rows", hard_disk_20m, 100, 640, 1.5, 3.0},
        {"hard disk, blocks", hard_disk_20m, 3, 21334, 0.1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto calls = trace(c.reads, c.length, 0.005);
        const double seconds = modelled_seconds(c.drive, 0, 64000, calls, end_of(calls));
        EXPECT_GE(seconds, c.least);
        EXPECT_LE(seconds, c.most);
    }
}

// A small read within a sector a buffer holds costs no turn: the second of two
// reads inside the first sector is the call's own cost alone.
TEST(DiskModel, ASectorInABufferIsNotReadAgain) {
    const auto one = trace(1, 10, 0.005);
    const auto two = trace(2, 10, 0.005);
    const double first = modelled_seconds(floppy_360k, 0, 64000, one, end_of(one));
    const double both = modelled_seconds(floppy_360k, 0, 64000, two, end_of(two));
    EXPECT_LT(both - first, 0.01);
    EXPECT_EQ(file_reads(two).size(), 2u);
    EXPECT_EQ(file_reads(two)[1].offset, 10);
}

// RUN.COM's times are the BIOS clock's, which starts again from 0 at midnight: a
// run across it lasts what it lasted, not minus a day.
TEST(DiskModel, ARunAcrossMidnightKeepsItsLength) {
    const double before_midnight = bios_clock_seconds(0x0018, 0x00AF, 0x8000);
    const double after_midnight = bios_clock_seconds(0x0000, 0x0001, 0x8000);
    EXPECT_NEAR(seconds_after(before_midnight, after_midnight), 2 * 65536 / 1193182.0, 1e-9);
    EXPECT_NEAR(seconds_after(after_midnight, after_midnight + 1.5), 1.5, 1e-9);
}

}  // namespace
