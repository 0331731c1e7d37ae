// The batch: names chosen first, in the order the pictures were given, so that no
// output lands on an input or on another output of the run; then the pictures
// shared out among worker threads, each one picture at a time, with progress on a
// terminal and one message line for each picture that fails.
#include "picprep/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "picprep/bounded_decode.h"
#include "picprep/fitting.h"
#include "picprep/names.h"
#include "picprep/outputs.h"
#include "picprep/preparation.h"
#include "picprep/reading.h"
#include "services/file_target.h"
#include "services/mirrored_file.h"

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;
// A file's size and modification time, which a mirror of it through another mount
// shows too.
using FileStamp = std::pair<off_t, time_t>;

bool status_of(const std::string& path, FileIdentity* id, FileStamp* stamp) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0) {
        return false;
    }
    *id = {s.st_dev, s.st_ino};
    *stamp = {s.st_size, s.st_mtim.tv_sec};
    return true;
}

// The same file by another name, or the same file through another mount.
bool same_file(const std::string& a, const std::string& b) {
    FileIdentity x{}, y{};
    FileStamp p{}, q{};
    return a == b || (status_of(a, &x, &p) && status_of(b, &y, &q) &&
                      (x == y || (p == q && mirrors_file(a.c_str(), b.c_str()))));
}

// Two names a run writes that would land on one file, though neither is there yet
// ("o.bmp" and "./o.bmp").
bool writes_one_file(const std::string& a, const std::string& b) {
    const FileTarget x = find_file_target(a.c_str());
    const FileTarget y = find_file_target(b.c_str());
    return same_file(a, b) || (x.found && y.found && same_file_target(x, y));
}

std::string extension_of(OutputKind kind) {
    return kind == OutputKind::bitmap ? ".bmp" : ".4pl";
}

// The name of the picture without its directory and its last extension.
std::string stem_of(const std::string& picture) {
    const std::string name = file_stem(picture);
    return name.empty() ? "picture" : name;
}

// The outputs of the run: NAME.ext, else NAME-2.ext, NAME-3.ext, ..., whichever
// first is neither an input (or a mirror of one) nor a file this run writes. The
// number to try next is kept for each name: the thousandth picture of one name does
// not try the 999 numbers before it again.
struct Names {
    std::set<FileIdentity> inputs;
    std::multimap<FileStamp, std::string> input_stamps;
    std::set<std::string> taken;
    std::map<std::string, int> next_number;
};

bool free_name(const Names& names, const std::string& path) {
    FileIdentity id{};
    FileStamp stamp{};
    if (names.taken.count(path) != 0) {
        return false;
    }
    if (!status_of(path, &id, &stamp)) {
        return true;
    }
    if (names.inputs.count(id) != 0) {
        return false;
    }
    const auto [first, last] = names.input_stamps.equal_range(stamp);
    for (auto input = first; input != last; ++input) {
        if (mirrors_file(input->second.c_str(), path.c_str())) {
            return false;
        }
    }
    return true;
}

std::vector<Job> plan_jobs(const Options& o) {
    Names names;
    for (const std::string& picture : o.pictures) {
        FileIdentity id{};
        FileStamp stamp{};
        if (status_of(picture, &id, &stamp)) {
            names.inputs.insert(id);
            names.input_stamps.emplace(stamp, picture);
        }
        names.taken.insert(picture);
    }
    std::vector<Job> jobs;
    const std::string dir = o.out_dir.back() == '/' ? o.out_dir : o.out_dir + "/";
    for (const std::string& picture : o.pictures) {
        const std::string stem = dir + stem_of(picture);
        int& n = names.next_number.try_emplace(stem, 1).first->second;
        for (;; ++n) {
            const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
            const std::string output = base + extension_of(o.format);
            const std::string preview = o.previews ? base + ".png" : "";
            if (free_name(names, output) && (preview.empty() || free_name(names, preview))) {
                names.taken.insert(output);
                names.taken.insert(preview);
                jobs.push_back({picture, output, o.format, preview});
                break;
            }
        }
    }
    return jobs;
}

std::string write_failure(const std::string& path, int error) {
    return printable_name(path) + ": " + std::strerror(error);
}

// Progress for a batch on a terminal: "picprep: N/TOTAL" rewritten in place.
struct Progress {
    std::mutex lock;
    bool shown = false;
    size_t done = 0;
    size_t total = 0;
};

void report(Progress& p, const std::string& message, bool finished) {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.shown) {
        std::fputs("\r\033[K", stderr);
    }
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    p.done += finished ? 1 : 0;
    if (p.shown && p.done < p.total) {
        std::fprintf(stderr, "picprep: %zu/%zu", p.done, p.total);
    }
    std::fflush(stderr);
}

// Each picture is decoded in a child of its own. Side by side, each child has a share
// of the memory the run's decodes may take; one that runs out of it is decoded again
// alone, with all of that memory, the others waiting until it is done.
std::shared_mutex decoding_alone;
size_t pictures_at_once = 1;

std::string fit_alongside_others(const Job& job, const Options& o, FittedPicture* fitted) {
    // A picture that is missing or no file needs no child to say so.
    if (const std::string reason = regular_file_reason(job.picture); !reason.empty()) {
        return reason;
    }
    const DecodeBounds all{decode_memory(), decode_seconds()};
    bool out_of_memory = false;
    if (pictures_at_once > 1 && all.memory > shared_decode_memory) {
        std::shared_lock<std::shared_mutex> alongside(decoding_alone);
        const std::string reason =
            fit_picture_bounded(job.picture, o.fit, o.background,
                                {shared_decode_memory, all.seconds}, fitted, &out_of_memory);
        if (!out_of_memory) {
            return reason;
        }
    }
    std::unique_lock<std::shared_mutex> alone(decoding_alone);
    return fit_picture_bounded(job.picture, o.fit, o.background, all, fitted, &out_of_memory);
}

}  // namespace

std::string prepare_picture(const Job& job, const Options& o) {
    FittedPicture fitted;
    const std::string reason = fit_alongside_others(job, o, &fitted);
    if (!reason.empty()) {
        return printable_name(job.picture) + ": " + reason;
    }
    const Screen screen = prepare_screen(fitted, job.kind, o);
    const std::vector<uint8_t> file =
        job.kind == OutputKind::bitmap ? bitmap_file(screen) : plane_image_file(screen);
    if (const int error = write_output(job.output, file)) {
        return write_failure(job.output, error);
    }
    if (!job.preview.empty()) {
        const std::vector<uint8_t> png = preview_png(screen, o.preview_width, o.preview_height);
        const int error = png.empty() ? ENOMEM : write_output(job.preview, png);
        if (error != 0) {
            return write_failure(job.preview, error);
        }
    }
    return "";
}

void prepare_side_by_side(size_t pictures, const std::function<void(size_t)>& prepare) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t by_memory = std::max<uint64_t>(1, decode_memory() / shared_decode_memory);
    pictures_at_once = std::max<size_t>(1, std::min<size_t>({cores, pictures, by_memory}));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < pictures; i = next++) {
            prepare(i);
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < pictures_at_once; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
}

int prepare_one(const Options& o) {
    const Job job{o.pictures[0], o.output, o.output_kind, o.preview};
    for (const std::string& written : {job.output, job.preview}) {
        if (!written.empty() && same_file(written, job.picture)) {
            std::fprintf(stderr, "%s: would overwrite the picture\n",
                         printable_name(written).c_str());
            return 1;
        }
    }
    if (!job.preview.empty() && writes_one_file(job.preview, job.output)) {
        std::fprintf(stderr, "%s: would overwrite the output\n",
                     printable_name(job.preview).c_str());
        return 1;
    }
    const std::string message = prepare_picture(job, o);
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    return 0;
}

int prepare_batch(const Options& o) {
    struct stat s {};
    if (stat(o.out_dir.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        std::fprintf(stderr, "%s: %s\n", printable_name(o.out_dir).c_str(),
                     std::strerror(stat(o.out_dir.c_str(), &s) != 0 ? errno : ENOTDIR));
        return 1;
    }
    const std::vector<Job> jobs = plan_jobs(o);
    Progress progress;
    progress.total = jobs.size();
    progress.shown = jobs.size() > 1 && isatty(STDERR_FILENO);
    std::atomic<bool> failed{false};
    report(progress, "", false);
    prepare_side_by_side(jobs.size(), [&](size_t i) {
        const std::string message = prepare_picture(jobs[i], o);
        failed = failed || !message.empty();
        report(progress, message, true);
    });
    return failed ? 1 : 0;
}
