// picprep --disk. The pictures are prepared side by side, each as it would be written
// alone; those that fail are reported and left out. The others are named in 8.3 and
// shared out over disks in their order, each disk filled as far as its clusters go
// with both programs, SHOW.BAT and READ.ME on it (READ.ME lists every disk's
// pictures, so its size is known only with the plan: the plan is made again with
// more room kept for it until it fits). Each image replaces its file whole.
#include "picprep/disk.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "picprep/batch.h"
#include "picprep/disk_image.h"
#include "picprep/disk_layout.h"
#include "picprep/dos_names.h"
#include "picprep/names.h"
#include "picprep/outputs.h"

namespace {

constexpr const char* viewer_name = "PICSHOW.COM";
constexpr const char* loader_name = "SCRSHOW.COM";

std::string self_path(const char* fallback) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? fallback : self.string();
}

bool find_programs(DiskPrograms* programs, std::string* message) {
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

// The pictures prepared on every core (as many at once as their decodes' memory
// takes), each into a file of the private directory `dir`; returns those that were,
// in their order, with one message line each for the others.
std::vector<DiskPicture> prepare_all(const Options& o, const std::string& dir, bool* failed) {
    const size_t count = o.pictures.size();
    std::vector<std::string> messages(count);
    prepare_side_by_side(count, [&](size_t i) {
        const Job job{o.pictures[i], dir + "/" + std::to_string(i), o.format, ""};
        messages[i] = prepare_picture(job, o);
    });
    std::vector<DiskPicture> prepared;
    for (size_t i = 0; i < count; ++i) {
        DiskPicture p{o.pictures[i], "", {}};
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
    for (const DiskPicture& p : prepared) {
        pictures.push_back(p.picture);
    }
    const std::vector<std::string> names = dos_names(pictures, o.format);
    for (size_t i = 0; i < prepared.size(); ++i) {
        prepared[i].name = names[i];
    }
    return prepared;
}

// The table of which picture went where, on standard output; false when it cannot
// be written.
bool print_table(const std::vector<DiskPicture>& prepared, const DiskPlan& plan,
                 const std::vector<std::string>& outputs) {
    for (size_t d = 0; d < plan.size(); ++d) {
        for (size_t i : plan[d]) {
            std::printf("%s  %-12s  %s\n", printable_name(outputs[d]).c_str(),
                        prepared[i].name.c_str(), printable_name(prepared[i].picture).c_str());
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
bool write_disks(const std::vector<DiskPicture>& prepared, const DiskPrograms& programs,
                 const DiskPlan& plan, const Options& o, const std::vector<std::string>& outputs) {
    bool written = true;
    for (size_t d = 0; d < plan.size(); ++d) {
        std::vector<uint8_t> image;
        const std::string message =
            make_image(o.disk_size, disk_label(d, plan.size()),
                       disk_files(prepared, programs, plan, d, o.format), &image);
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
    DiskPrograms programs;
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
    const std::vector<DiskPicture> prepared = prepare_all(o, dir, &failed);
    remove_private_dir(dir);
    if (prepared.empty()) {
        std::fputs("picprep: no picture to put on a disk\n", stderr);
        return 1;
    }
    DiskPlan plan;
    if (!plan_disks(prepared, programs, room, o.format, &plan)) {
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
