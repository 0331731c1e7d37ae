// A model of how long a DOS program's file reads take on the PC1512's drives, from a
// trace of its INT 21h calls: a 360 KB 5.25-inch floppy or a hard disk of the time,
// behind DOS 3.2's handling of a read call. The program's own work between the calls
// is taken from the trace as it is.
//
// The drive turns at a steady rate; a track side holds its sectors 1:1, with no
// skew between sides or cylinders. A BIOS read of consecutive sectors waits for the
// first one's ID field (a whole turn when it has just passed), then reads on to the
// last one's data. A change of cylinder costs a step a cylinder and the head's
// settling; a change of side nothing. A DOS read of whole sectors reads them
// straight into the program's memory, one BIOS read for each track side it covers;
// a part of a sector at either end goes through DOS's sector buffers (least
// recently used first), which hold what they read for later calls. DOS reads no
// sector ahead. Each file lies in one piece on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DriveModel {
    const char* name;
    double turn_ms;       // one turn of the disk
    int sectors;          // sectors of 512 bytes a track side
    int sides;            // track sides a cylinder (heads)
    double first_id_ms;   // from the index to the first sector's ID field
    double sector_ms;     // from one sector's ID field to the next one's
    double gap_ms;        // from a sector's data end to the next ID field
    double step_ms;       // a step of one cylinder
    double settle_ms;     // the head's settling after any steps
    int64_t data_start;   // the disk's sector of the first file's first byte
    int cluster_sectors;  // files start on a cluster
    int buffers;          // DOS's sector buffers (BUFFERS=)
    double call_ms;       // DOS's own work on a read call
    double bios_call_ms;  // and on each BIOS read it makes
    double copy_us_byte;  // copying a buffered sector's bytes to the program
};

extern const DriveModel floppy_360k;
extern const DriveModel hard_disk_20m;

// One INT 21h call as RUN.COM traced it: the registers passed and returned and the
// emulated time (seconds from the program's load) on either side.
struct DosCall {
    uint16_t ax, bx, cx, dx;
    double before, after;
    uint16_t ax_out, dx_out, flags_out;
};

// Seconds of the BIOS's day from its tick count's high and low words and channel 0
// of the 8253's count, as RUN.COM records them.
double bios_clock_seconds(uint16_t high, uint16_t low, uint16_t count);
// Seconds from `start` to `time` on that clock, across midnight.
double seconds_after(double start, double time);

// The calls of tag.TRC, with the times measured from `start` (RUN's start time as
// the same ticks and count).
std::vector<DosCall> read_trace(const std::string& path, double start);

// The read calls of the file the program opened (3Dh), in order: where each began
// and how many bytes DOS gave.
struct FileRead {
    int64_t offset;
    int64_t length;
};
std::vector<FileRead> file_reads(const std::vector<DosCall>& calls);

// The modelled seconds from the load of a program of `program_bytes` to `end` (the
// emulated key wait), the trace's reads of the opened file (of `file_bytes`, lying
// just after the program on the disk) timed on `drive`, averaged over where in its
// turn the disk stands at the load.
double modelled_seconds(const DriveModel& drive, int64_t program_bytes, int64_t file_bytes,
                        const std::vector<DosCall>& calls, double end);
