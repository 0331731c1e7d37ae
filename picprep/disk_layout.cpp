// What goes on a disk for the PC1512, decided without touching a file: the mtools
// runs that make the image and their settings, the room an empty disk has, the plan of
// which picture goes on which disk, and the slide show and READ.ME of each. The same
// for picprep and for anything that makes the same disk elsewhere.
#include "picprep/disk_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picprep/dos_names.h"

// Turns prepared pictures and the two DOS programs into the files of each disk and the tool runs
// that build its image. The order of calls matters: room_of_empty_image reads the room from a
// blank image's boot sector, plan_disks shares the pictures out within it, and disk_files then
// builds one disk's list from that plan. volume_serial hashes such a list into the serial that
// image_runs passes to mformat. Planning measures the very texts that disk_files later writes, so
// the pictures, programs and output kind must stay the same between the two. Nothing is kept
// between calls.
const char* const mtools_configuration =
    "mtools_skip_check=1\n"
    "mtools_no_vfat=1\n"
    "mtools_lower_case=0\n"
    "mtools_name_numeric_tail=1\n"
    "mtools_fat_compatibility=0\n"
    "mtools_dotted_dir=0\n";

namespace {

constexpr int disk_sizes[] = {360, 720, 1200, 1440};
constexpr uint32_t fnv_offset = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
constexpr size_t boot_sector_size = 512;

// FNV-1a: each byte is mixed in before the multiplication, which wraps modulo 2^32. Passing the
// previous result as `hash` chains several pieces into one value.
uint32_t hashed(uint32_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * fnv_prime;
    }
    return hash;
}

// Feeds the number as eight bytes, lowest first, whatever the host's byte order or size_t width,
// so that every machine gets the same serial.
uint32_t hashed_number(uint32_t hash, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(value >> (8 * i));
    }
    return hashed(hash, bytes, sizeof bytes);
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

uint32_t little16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Never shortens: text already as wide as the column gets no space after it. An 8.3 name has at
// most 12 characters, so a width of 14 leaves at least two spaces.
std::string padded(std::string text, size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

// The slide show: DOS 3.2's COMMAND.COM knows no '@' and no CALL, so it is one
// program a line, each waiting for its key; "ECHO OFF" keeps the lines off the screen
// between the pictures.
std::string show_bat(const std::vector<DiskPicture>& prepared, const std::vector<size_t>& disk,
                     OutputKind kind) {
    std::string text = "ECHO OFF\r\n";
    for (size_t i : disk) {
        text += std::string(kind == OutputKind::bitmap ? "PICSHOW " : "SCRSHOW ") +
                prepared[i].name + "\r\n";
    }
    return text;
}

// The disk must hold at least one picture, since its first one serves as the example command. The
// table covers the whole plan, so the length of this text depends on how the pictures were shared
// out, which plan_disks has to allow for.
std::string read_me(const std::vector<DiskPicture>& prepared, const DiskPlan& plan, size_t disk,
                    OutputKind kind) {
    const bool bitmap = kind == OutputKind::bitmap;
    const std::string program = bitmap ? "PICSHOW" : "SCRSHOW";
    const std::string example = prepared[plan[disk][0]].name;
    std::string text =
        "Pictures for the Amstrad PC1512\n"
        "===============================\n\n";
    if (plan.size() > 1) {
        text += "This is disk " + std::to_string(disk + 1) + " of " + std::to_string(plan.size()) +
                ".\n\n";
    }
    text += std::string(bitmap ? "Each picture is a 4-bit BMP file, shown by PICSHOW"
                               : "Each picture is a plane image file, shown by SCRSHOW") +
            " until a key is\npressed. To see the pictures of this disk in turn, each on a key, "
            "type:\n\n    A:\\>SHOW\n\nor, for one of them,\n\n    A:\\>" +
            program + " " + example + "\n\n" +
            (plan.size() > 1 ? "The pictures of every disk, with the names they had:\n\n    disk  "
                             : "The pictures, with the names they had:\n\n    ") +
            "file          picture\n";
    for (size_t d = 0; d < plan.size(); ++d) {
        for (size_t i : plan[d]) {
            text += "    " + (plan.size() > 1 ? padded(std::to_string(d + 1), 6) : "") +
                    padded(prepared[i].name, 14) + dos_text(base_name(prepared[i].picture)) + "\n";
        }
    }
    text += "\nPICSHOW and SCRSHOW need the PC1512's own graphics adaptor.\n";
    // The text is put together with bare "\n" and converted once here. dos_text has already
    // replaced control characters in the picture names, so a name cannot add a line to the table.
    std::string dos;
    for (char c : text) {
        dos += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return dos;
}

// Rounds up to whole clusters: with 1024-byte clusters, 1024 bytes take 1 and 1025 take 2. An
// empty file takes none.
uint32_t clusters(size_t bytes, const DiskRoom& room) {
    return uint32_t((bytes + room.cluster_bytes - 1) / room.cluster_bytes);
}

// The pictures in their order, each on the current disk while it fits beside the
// programs, SHOW.BAT and `read_me_clusters` for READ.ME; false when one fits on no
// disk at all.
bool share_out(const std::vector<DiskPicture>& prepared, const DiskPrograms& programs,
               const DiskRoom& room, uint32_t read_me_clusters, OutputKind kind, DiskPlan* plan) {
    const uint32_t fixed = clusters(programs.viewer.bytes.size(), room) +
                           clusters(programs.loader.bytes.size(), room) + read_me_clusters;
    const uint32_t fixed_entries = 1 + 4;  // the volume label, the programs and the texts
    plan->assign(1, {});
    uint32_t used = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
        // The first attempt tries the current disk, the second a new one. A picture refused by a
        // disk with no other picture on it would be refused by every disk, so that ends the
        // search.
        for (int attempt = 0;; ++attempt) {
            // SHOW.BAT gains a line with each picture, so its clusters are counted afresh for the
            // list including this one; `used` covers the pictures alone.
            std::vector<size_t> with = plan->back();
            with.push_back(i);
            const uint32_t need = fixed + used + clusters(prepared[i].bytes.size(), room) +
                                  clusters(show_bat(prepared, with, kind).size(), room);
            // Either limit can fill a disk first: with 112 root entries, 5 are spoken for and at
            // most 107 pictures fit, however small they are.
            if (need <= room.clusters && fixed_entries + with.size() <= room.root_entries) {
                plan->back() = with;
                used += clusters(prepared[i].bytes.size(), room);
                break;
            }
            if (attempt > 0 || plan->back().empty()) {
                return false;
            }
            plan->push_back({});
            used = 0;
        }
    }
    return true;
}

}  // namespace

bool known_disk_size(int kilobytes) {
    for (int size : disk_sizes) {
        if (kilobytes == size) {
            return true;
        }
    }
    return false;
}

// Each name and content is preceded by its length, so that bytes moved from one field to the next
// change the input: "AB" then "C" is not hashed like "A" then "BC". The order of the files counts
// too.
uint32_t volume_serial(int kilobytes, const std::vector<DiskFile>& files) {
    uint32_t hash = hashed_number(fnv_offset, uint64_t(kilobytes));
    for (const DiskFile& file : files) {
        hash = hashed_number(hash, file.name.size());
        hash = hashed(hash, reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size());
        hash = hashed_number(hash, file.bytes.size());
        hash = hashed(hash, file.bytes.data(), file.bytes.size());
    }
    return hash;
}

std::vector<ToolRun> image_runs(int kilobytes, uint32_t serial, const std::string& label,
                                const std::vector<DiskFile>& files) {
    std::vector<ToolRun> runs = {{"mformat",
                                  {"-C", "-f", std::to_string(kilobytes), "-N", hex8(serial), "-v",
                                   label, "-i", image_name, "::"}}};
    // Without files the image is only formatted, which is how an empty disk is made for measuring
    // its room.
    if (!files.empty()) {
        ToolRun copy{"mcopy", {"-i", image_name}};
        for (const DiskFile& file : files) {
            copy.arguments.push_back("./" + file.name);
        }
        copy.arguments.push_back("::");
        runs.push_back(copy);
    }
    return runs;
}

std::vector<std::string> mtools_environment(const std::string& dir) {
    return {"MTOOLSRC=" + dir + "/mtoolsrc", "HOME=" + dir, "TZ=UTC0", "LC_ALL=C",
            "SOURCE_DATE_EPOCH=" + std::to_string(release_time())};
}

int64_t release_time() {
    // PICSHOW_RELEASE_DATE is YYYY-MM-DD.
    const char* date = PICSHOW_RELEASE_DATE;
    // atoi stops at the "-" after each field and reads "08" as decimal 8.
    const int year = std::atoi(date), month = std::atoi(date + 5), day = std::atoi(date + 8);
    const std::chrono::sys_days days{std::chrono::year{year} / month / day};
    return int64_t(days.time_since_epoch().count()) * 86400;
}

bool room_of_empty_image(const std::vector<uint8_t>& image, DiskRoom* room) {
    if (image.size() < boot_sector_size) {
        return false;
    }
    const uint32_t sector = little16(image, 11), per_cluster = image[13];
    const uint32_t reserved = little16(image, 14), fats = image[16];
    const uint32_t entries = little16(image, 17), sectors = little16(image, 19);
    const uint32_t per_fat = little16(image, 22);
    // The root directory takes 32 bytes an entry, rounded up to whole sectors. With 512-byte
    // sectors, 1 reserved, 2 FATs of 2 sectors and 112 entries, that is 1 + 4 + 7 = 12 sectors
    // before the data.
    const uint32_t before_data = reserved + fats * per_fat + (entries * 32 + sector - 1) / sector;
    if (sector == 0 || per_cluster == 0 || sectors <= before_data) {
        return false;
    }
    // FAT12 has 1.5 bytes an entry, and the first two entries are not clusters.
    const uint32_t in_fat = per_fat * sector * 2 / 3 - 2;
    room->cluster_bytes = sector * per_cluster;
    // The data area or the FAT, whichever runs out first. Continuing the example with 720 sectors,
    // 2 to a cluster: (720 - 12) / 2 = 354 clusters, against 680 the FAT could number, gives 354.
    room->clusters = std::min((sectors - before_data) / per_cluster, in_fat);
    room->root_entries = entries;
    return true;
}

// READ.ME's size depends on the plan and the plan on the room kept for READ.ME, so both are
// repeated until they agree. `kept` is the need of the largest READ.ME and is set aside on every
// disk. It grows with each round, so the loop ends either with a plan that fits or when share_out
// finds no room for a picture. After false, `plan` holds only a partial result.
bool plan_disks(const std::vector<DiskPicture>& prepared, const DiskPrograms& programs,
                const DiskRoom& room, OutputKind kind, DiskPlan* plan) {
    for (uint32_t kept = 1;;) {
        if (!share_out(prepared, programs, room, kept, kind, plan)) {
            return false;
        }
        uint32_t need = 0;
        for (size_t d = 0; d < plan->size(); ++d) {
            need = std::max(need, clusters(read_me(prepared, *plan, d, kind).size(), room));
        }
        if (need <= kept) {
            return true;
        }
        kept = need;
    }
}

// A FAT volume label has at most 11 characters: "PICTURES 99" just fills it, so from disk 100 on
// the shorter "DISK 100" is used.
std::string disk_label(size_t disk, size_t count) {
    if (count == 1) {
        return "PICTURES";
    }
    const std::string number = std::to_string(disk + 1);
    return number.size() <= 2 ? "PICTURES " + number : "DISK " + number;
}

std::vector<DiskFile> disk_files(const std::vector<DiskPicture>& prepared,
                                 const DiskPrograms& programs, const DiskPlan& plan, size_t disk,
                                 OutputKind kind) {
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    // These four files are the ones share_out sets clusters and directory entries aside for;
    // another file added here must be counted there as well.
    std::vector<DiskFile> files = {programs.viewer,
                                   programs.loader,
                                   {"SHOW.BAT", bytes(show_bat(prepared, plan[disk], kind))},
                                   {"READ.ME", bytes(read_me(prepared, plan, disk, kind))}};
    for (size_t i : plan[disk]) {
        files.push_back({prepared[i].name, prepared[i].bytes});
    }
    return files;
}
