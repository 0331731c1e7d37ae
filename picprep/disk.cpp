// picprep --disk. The pictures are prepared side by side, each as it would be written
// alone; those that fail are reported and left out. The others are named in 8.3 and
// shared out over disks in their order, each disk filled as far as its clusters go
// with both programs, SHOW.BAT and READ.ME on it (READ.ME lists every disk's
// pictures, so its size is known only with the plan: the plan is made again with
// more room kept for it until it fits). Each image replaces its file whole.
#include "picprep/disk.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "picprep/batch.h"
#include "picprep/disk_image.h"
#include "picprep/dos_names.h"
#include "picprep/names.h"
#include "picprep/outputs.h"

namespace {

constexpr const char* viewer_name = "PICSHOW.COM";
constexpr const char* loader_name = "SCRSHOW.COM";

struct Prepared {
    std::string picture;  // as given
    std::string name;     // on the disk
    std::vector<uint8_t> bytes;
};

// Each disk's pictures, as indices into the prepared pictures.
using Plan = std::vector<std::vector<size_t>>;

struct Programs {
    DiskFile viewer;
    DiskFile loader;
};

std::string self_path(const char* fallback) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? fallback : self.string();
}

bool find_programs(Programs* programs, std::string* message) {
    const std::vector<std::string> dirs = dos_program_dirs(self_path("picprep"));
    for (const std::string& dir : dirs) {
        if (read_whole_file(dir + "/" + viewer_name, &programs->viewer.bytes) &&
            read_whole_file(dir + "/" + loader_name, &programs->loader.bytes)) {
            programs->viewer.name = viewer_name;
            programs->loader.name = loader_name;
            return true;
        }
    }
    *message = "picprep: the DOS programs PICSHOW.COM and SCRSHOW.COM are in neither ";
    for (size_t i = 0; i < dirs.size(); ++i) {
        *message += (i == 0 ? "" : " nor ") + printable_name(dirs[i]);
    }
    *message += " (they are built with bcc: see the README)";
    return false;
}

// The pictures prepared on every core, each into a file of the private directory
// `dir`; returns those that were, in their order, with one message line each for the
// others.
std::vector<Prepared> prepare_all(const Options& o, const std::string& dir, bool* failed) {
    const size_t count = o.pictures.size();
    std::vector<std::string> messages(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            const Job job{o.pictures[i], dir + "/" + std::to_string(i), o.format, ""};
            messages[i] = prepare_picture(job, o);
        }
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (size_t i = 1; i < std::min(cores, count); ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<Prepared> prepared;
    for (size_t i = 0; i < count; ++i) {
        Prepared p{o.pictures[i], "", {}};
        if (messages[i].empty() && !read_whole_file(dir + "/" + std::to_string(i), &p.bytes)) {
            messages[i] = printable_name(o.pictures[i]) + ": the prepared file cannot be read";
        }
        if (!messages[i].empty()) {
            std::fprintf(stderr, "%s\n", messages[i].c_str());
            *failed = true;
            continue;
        }
        prepared.push_back(std::move(p));
    }
    std::vector<std::string> pictures;
    for (const Prepared& p : prepared) {
        pictures.push_back(p.picture);
    }
    const std::vector<std::string> names = dos_names(pictures, o.format);
    for (size_t i = 0; i < prepared.size(); ++i) {
        prepared[i].name = names[i];
    }
    return prepared;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string padded(std::string text, size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

// The slide show: DOS 3.2's COMMAND.COM knows no '@' and no CALL, so it is one
// program a line, each waiting for its key; "ECHO OFF" keeps the lines off the screen
// between the pictures.
std::string show_bat(const std::vector<Prepared>& prepared, const std::vector<size_t>& disk,
                     OutputKind kind) {
    std::string text = "ECHO OFF\r\n";
    for (size_t i : disk) {
        text += std::string(kind == OutputKind::bitmap ? "PICSHOW " : "SCRSHOW ") +
                prepared[i].name + "\r\n";
    }
    return text;
}

std::string read_me(const std::vector<Prepared>& prepared, const Plan& plan, size_t disk,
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
    std::string dos;
    for (char c : text) {
        dos += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return dos;
}

uint32_t clusters(size_t bytes, const DiskRoom& room) {
    return uint32_t((bytes + room.cluster_bytes - 1) / room.cluster_bytes);
}

// The pictures in their order, each on the current disk while it fits beside the
// programs, SHOW.BAT and `read_me_clusters` for READ.ME; false when one fits on no
// disk at all.
bool share_out(const std::vector<Prepared>& prepared, const Programs& programs,
               const DiskRoom& room, uint32_t read_me_clusters, OutputKind kind, Plan* plan) {
    const uint32_t fixed = clusters(programs.viewer.bytes.size(), room) +
                           clusters(programs.loader.bytes.size(), room) + read_me_clusters;
    const uint32_t fixed_entries = 1 + 4;  // the volume label, the programs and the texts
    plan->assign(1, {});
    uint32_t used = 0;
    for (size_t i = 0; i < prepared.size(); ++i) {
        for (int attempt = 0;; ++attempt) {
            std::vector<size_t> with = plan->back();
            with.push_back(i);
            const uint32_t need = fixed + used + clusters(prepared[i].bytes.size(), room) +
                                  clusters(show_bat(prepared, with, kind).size(), room);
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

bool make_plan(const std::vector<Prepared>& prepared, const Programs& programs,
               const DiskRoom& room, OutputKind kind, Plan* plan) {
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

std::string label_of(size_t disk, size_t count) {
    if (count == 1) {
        return "PICTURES";
    }
    const std::string number = std::to_string(disk + 1);
    return number.size() <= 2 ? "PICTURES " + number : "DISK " + number;
}

std::vector<DiskFile> files_of(const std::vector<Prepared>& prepared, const Programs& programs,
                               const Plan& plan, size_t disk, OutputKind kind) {
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    std::vector<DiskFile> files = {programs.viewer,
                                   programs.loader,
                                   {"SHOW.BAT", bytes(show_bat(prepared, plan[disk], kind))},
                                   {"READ.ME", bytes(read_me(prepared, plan, disk, kind))}};
    for (size_t i : plan[disk]) {
        files.push_back({prepared[i].name, prepared[i].bytes});
    }
    return files;
}

// The table of which picture went where, on standard output; false when it cannot
// be written.
bool print_table(const std::vector<Prepared>& prepared, const Plan& plan,
                 const std::vector<std::string>& outputs) {
    for (size_t d = 0; d < plan.size(); ++d) {
        for (size_t i : plan[d]) {
            std::printf("%s  %s  %s\n", printable_name(outputs[d]).c_str(),
                        padded(prepared[i].name, 12).c_str(),
                        printable_name(prepared[i].picture).c_str());
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "picprep: write error: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool overwrites_a_picture(const Options& o, const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) {
        for (const std::string& picture : o.pictures) {
            std::error_code error;
            if (output == picture || std::filesystem::equivalent(output, picture, error)) {
                std::fprintf(stderr, "%s: would overwrite the picture\n",
                             printable_name(output).c_str());
                return true;
            }
        }
    }
    return false;
}

// Writes every disk; returns false when one could not be made or written.
bool write_disks(const std::vector<Prepared>& prepared, const Programs& programs, const Plan& plan,
                 const Options& o, const std::vector<std::string>& outputs) {
    bool written = true;
    for (size_t d = 0; d < plan.size(); ++d) {
        std::vector<uint8_t> image;
        const std::string message =
            make_image(o.disk_size, label_of(d, plan.size()),
                       files_of(prepared, programs, plan, d, o.format), &image);
        const int error = message.empty() ? write_output(outputs[d], image) : 0;
        if (!message.empty() || error != 0) {
            std::fprintf(stderr, "%s: %s\n", printable_name(outputs[d]).c_str(),
                         message.empty() ? std::strerror(error) : message.c_str());
            written = false;
        }
    }
    return written;
}

}  // namespace

std::vector<std::string> dos_program_dirs(const std::string& executable) {
    const std::filesystem::path bin = std::filesystem::path(executable).parent_path();
    return {(bin / PICPREP_DOS_FROM_BIN).lexically_normal().string(),
            (bin / ".." / "dos").lexically_normal().string()};
}

std::vector<std::string> disk_outputs(const std::string& output, size_t count) {
    if (count == 1) {
        return {output};
    }
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of('/');
    const bool has_extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    std::vector<std::string> outputs;
    for (size_t n = 1; n <= count; ++n) {
        const std::string number = "-" + std::to_string(n);
        outputs.push_back(has_extension ? output.substr(0, dot) + number + output.substr(dot)
                                        : output + number);
    }
    return outputs;
}

int make_disks(const Options& o) {
    if (!mtools_found()) {
        std::fputs("picprep: --disk needs mtools' mformat and mcopy (Debian: apt install mtools)\n",
                   stderr);
        return 1;
    }
    Programs programs;
    std::string message;
    if (!find_programs(&programs, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    DiskRoom room;
    message = disk_room(o.disk_size, &room);
    if (!message.empty()) {
        std::fprintf(stderr, "picprep: %s\n", message.c_str());
        return 1;
    }
    if (overwrites_a_picture(o, {o.disk})) {
        return 1;
    }
    const std::string dir = make_private_dir("picprep-pictures");
    if (dir.empty()) {
        std::fprintf(stderr, "picprep: a temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    bool failed = false;
    const std::vector<Prepared> prepared = prepare_all(o, dir, &failed);
    remove_private_dir(dir);
    if (prepared.empty()) {
        std::fputs("picprep: no picture to put on a disk\n", stderr);
        return 1;
    }
    Plan plan;
    if (!make_plan(prepared, programs, room, o.format, &plan)) {
        std::fprintf(stderr, "picprep: the pictures' list does not fit on a %d KB disk\n",
                     o.disk_size);
        return 1;
    }
    const std::vector<std::string> outputs = disk_outputs(o.disk, plan.size());
    if (overwrites_a_picture(o, outputs)) {
        return 1;
    }
    failed = !write_disks(prepared, programs, plan, o, outputs) || failed;
    failed = !print_table(prepared, plan, outputs) || failed;
    return failed ? 1 : 0;
}
