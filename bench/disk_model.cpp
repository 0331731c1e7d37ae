// The drive and DOS model of disk_model.h, and RUN.COM's trace read back.
#include "bench/disk_model.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace {

constexpr double pit_hz = 1193182.0;
constexpr int64_t sector_bytes = 512;
constexpr int trace_words = 13;
constexpr int phases = 20;

constexpr uint16_t carry_flag = 1;

// The drive and DOS's buffers as one read after another leaves them.
struct Disk {
    const DriveModel& drive;
    double phase;  // where in its turn the disk stood at time 0, in ms
    double t = 0;  // ms from the load
    int64_t cylinder = 0;
    std::vector<int64_t> buffers;  // most recently used first
};

// `count` consecutive sectors from `first`, all on one track side.
void bios_read(Disk& disk, int64_t first, int64_t count) {
    const DriveModel& d = disk.drive;
    disk.t += d.bios_call_ms;
    const int64_t cylinder = first / (int64_t(d.sectors) * d.sides);
    if (cylinder != disk.cylinder) {
        disk.t += d.step_ms * double(std::llabs(cylinder - disk.cylinder)) + d.settle_ms;
        disk.cylinder = cylinder;
    }
    const double id = d.first_id_ms + double(first % d.sectors) * d.sector_ms;
    const double at = std::fmod(disk.t + disk.phase, d.turn_ms);
    disk.t += at <= id ? id - at : d.turn_ms - at + id;
    disk.t += double(count) * d.sector_ms - d.gap_ms;
}

// A part of one sector through DOS's buffers: read only when no buffer holds it.
void buffered_read(Disk& disk, int64_t sector, int64_t bytes) {
    auto held = std::find(disk.buffers.begin(), disk.buffers.end(), sector);
    if (held != disk.buffers.end()) {
        disk.buffers.erase(held);
    } else {
        bios_read(disk, sector, 1);
        if (int(disk.buffers.size()) == disk.drive.buffers) {
            disk.buffers.pop_back();
        }
    }
    disk.buffers.insert(disk.buffers.begin(), sector);
    disk.t += double(bytes) * disk.drive.copy_us_byte / 1000.0;
}

// Sectors [first, end) straight into the program's memory, a BIOS read a track side.
void direct_read(Disk& disk, int64_t first, int64_t end) {
    const int64_t sectors = disk.drive.sectors;
    while (first < end) {
        const int64_t side_end = std::min(end, (first / sectors + 1) * sectors);
        bios_read(disk, first, side_end - first);
        first = side_end;
    }
}

// One DOS read call of `length` bytes at `offset` of a file whose first sector is
// `file_start` on the disk.
void dos_read(Disk& disk, int64_t file_start, int64_t offset, int64_t length) {
    disk.t += disk.drive.call_ms;
    if (length <= 0) {
        return;
    }
    const int64_t end = offset + length;
    const int64_t last = (end - 1) / sector_bytes;
    int64_t sector = offset / sector_bytes;
    if (offset % sector_bytes != 0 || (sector == last && end % sector_bytes != 0)) {
        buffered_read(disk, file_start + sector,
                      std::min(end, (sector + 1) * sector_bytes) - offset);
        ++sector;
    }
    if (sector > last) {
        return;
    }
    const int64_t whole_end = end % sector_bytes == 0 ? last + 1 : last;
    direct_read(disk, file_start + sector, file_start + whole_end);
    if (whole_end == last) {
        buffered_read(disk, file_start + last, end - last * sector_bytes);
    }
}

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

int64_t clusters_of(const DriveModel& d, int64_t bytes) {
    const int64_t cluster = sector_bytes * d.cluster_sectors;
    return (bytes + cluster - 1) / cluster;
}

double one_run(const DriveModel& d, double phase, int64_t program_bytes, int64_t file_bytes,
               const std::vector<DosCall>& calls, double end) {
    Disk disk{d, phase, 0, 0, {}};
    const int64_t program_start = d.data_start;
    const int64_t file_start = program_start + clusters_of(d, program_bytes) * d.cluster_sectors;
    // EXEC reads the whole program in one call.
    dos_read(disk, program_start, 0, program_bytes);
    double emulated = 0;
    int file_handle = -1;
    int64_t position = 0;
    for (const DosCall& call : calls) {
        if (call.before > end) {
            break;
        }
        disk.t += (call.before - emulated) * 1000.0;
        const int function = call.ax >> 8;
        const bool failed = (call.flags_out & carry_flag) != 0;
        if (function == 0x3F && call.bx == file_handle && !failed) {
            const int64_t length = std::min<int64_t>(call.ax_out, file_bytes - position);
            dos_read(disk, file_start, position, length);
            position += call.ax_out;
        } else {
            disk.t += (call.after - call.before) * 1000.0;
            if (function == 0x3D && !failed && file_handle < 0) {
                file_handle = call.ax_out;
            } else if (function == 0x42 && call.bx == file_handle && !failed) {
                position = int64_t(uint32_t(call.dx_out) << 16 | call.ax_out);
            }
        }
        emulated = call.after;
    }
    disk.t += (end - emulated) * 1000.0;
    return disk.t / 1000.0;
}

}  // namespace

// 300 turns a minute; at 250 kbit/s a byte passes in 32 us: 146 bytes of index gap,
// 658 bytes of track a sector (ID field, gaps, 512 data bytes, CRC), 3 ms from a
// sector's data to the next ID field. A step of 6 ms and 15 ms of settling. The
// data area of a 360 KB disk starts at its sector 12, in clusters of two sectors.
const DriveModel floppy_360k = {"360 KB floppy",
                                200.0,
                                9,
                                2,
                                146 * 0.032,
                                658 * 0.032,
                                3.0,
                                6.0,
                                15.0,
                                12,
                                2,
                                3,
                                1.0,
                                0.5,
                                1.0};

// 3,600 turns a minute, 17 sectors a track side, four heads; a sector's ID field
// follows the last one's data closely, so a second BIOS read always misses it. A
// step of 8 ms and 12 ms of settling; the data area at sector 130, clusters of four.
const DriveModel hard_disk_20m = {"hard disk", 1000.0 / 60.0, 17, 4, 0.3, 0.94, 0.05, 8.0,
                                  12.0,        130,           4,  3, 1.0, 0.5,  1.0};

double bios_clock_seconds(uint16_t high, uint16_t low, uint16_t count) {
    const double ticks = double(uint32_t(high) << 16 | low);
    return (ticks * 65536.0 + (65536.0 - double(count))) / pit_hz;
}

// The BIOS counts 0x1800B0 ticks of 65,536 counts a day and starts again from 0 at
// midnight.
double seconds_after(double start, double time) {
    const double day = double(0x1800B0) * 65536.0 / pit_hz;
    return time >= start ? time - start : time + day - start;
}

std::vector<DosCall> read_trace(const std::string& path, double start) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<DosCall> calls;
    for (size_t at = 0; at + trace_words * 2 <= bytes.size(); at += trace_words * 2) {
        DosCall call;
        call.ax = word_at(bytes, at);
        call.bx = word_at(bytes, at + 2);
        call.cx = word_at(bytes, at + 4);
        call.dx = word_at(bytes, at + 6);
        call.before =
            seconds_after(start, bios_clock_seconds(word_at(bytes, at + 8), word_at(bytes, at + 10),
                                                    word_at(bytes, at + 12)));
        call.after = seconds_after(
            start, bios_clock_seconds(word_at(bytes, at + 14), word_at(bytes, at + 16),
                                      word_at(bytes, at + 18)));
        call.ax_out = word_at(bytes, at + 20);
        call.dx_out = word_at(bytes, at + 22);
        call.flags_out = word_at(bytes, at + 24);
        calls.push_back(call);
    }
    return calls;
}

std::vector<FileRead> file_reads(const std::vector<DosCall>& calls) {
    std::vector<FileRead> reads;
    int file_handle = -1;
    int64_t position = 0;
    for (const DosCall& call : calls) {
        const int function = call.ax >> 8;
        if ((call.flags_out & carry_flag) != 0) {
            continue;
        }
        if (function == 0x3D && file_handle < 0) {
            file_handle = call.ax_out;
        } else if (function == 0x42 && call.bx == file_handle) {
            position = int64_t(uint32_t(call.dx_out) << 16 | call.ax_out);
        } else if (function == 0x3F && call.bx == file_handle) {
            reads.push_back({position, call.ax_out});
            position += call.ax_out;
        }
    }
    return reads;
}

double modelled_seconds(const DriveModel& drive, int64_t program_bytes, int64_t file_bytes,
                        const std::vector<DosCall>& calls, double end) {
    double sum = 0;
    for (int i = 0; i < phases; ++i) {
        sum += one_run(drive, drive.turn_ms * i / phases, program_bytes, file_bytes, calls, end);
    }
    return sum / phases;
}
