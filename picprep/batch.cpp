// The batch: names chosen first, in the order the pictures were given, so that no
// output lands on an input or on another output of the run; then the pictures
// shared out among worker threads, each one picture at a time, with progress on a
// terminal and one message line for each picture that fails.
#include "picprep/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "picprep/colour_reduction.h"
#include "picprep/fitting.h"
#include "picprep/names.h"
#include "picprep/outputs.h"
#include "picprep/reading.h"
#include "picprep/screen_search.h"

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

bool identity_of(const std::string& path, FileIdentity* id) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0) {
        return false;
    }
    *id = {s.st_dev, s.st_ino};
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    FileIdentity x{}, y{};
    return a == b || (identity_of(a, &x) && identity_of(b, &y) && x == y);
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
// first is neither an input nor a file this run writes.
struct Names {
    std::set<FileIdentity> inputs;
    std::set<std::string> taken;
};

bool free_name(Names& names, const std::string& path) {
    FileIdentity id{};
    return names.taken.count(path) == 0 && !(identity_of(path, &id) && names.inputs.count(id));
}

std::vector<Job> plan_jobs(const Options& o) {
    Names names;
    for (const std::string& picture : o.pictures) {
        FileIdentity id{};
        if (identity_of(picture, &id)) {
            names.inputs.insert(id);
        }
        names.taken.insert(picture);
    }
    std::vector<Job> jobs;
    const std::string dir = o.out_dir.back() == '/' ? o.out_dir : o.out_dir + "/";
    for (const std::string& picture : o.pictures) {
        const std::string stem = dir + stem_of(picture);
        for (int n = 1;; ++n) {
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

void keep_bars(const Rectangle& picture, const Screen& from, Screen* screen) {
    for (int y = 0; y < fitted_height; ++y) {
        for (int x = 0; x < fitted_width; ++x) {
            const bool inside = x >= picture.left && x < picture.left + picture.width &&
                                y >= picture.top && y < picture.top + picture.height;
            const size_t at = size_t(y) * fitted_width + size_t(x);
            (*screen)[at] = inside ? (*screen)[at] : from[at];
        }
    }
}

// libvips keeps one error text for the whole process, which every thread adds to and
// clears: pictures are fitted side by side, and one that fails is fitted again with
// all others waiting, so that the reason it gives is its own.
std::shared_mutex vips_errors;

std::string fit_alongside_others(const Job& job, const Options& o, FittedPicture* fitted) {
    {
        std::shared_lock<std::shared_mutex> alongside(vips_errors);
        if (fit_picture_file(job.picture, o.fit, o.background, fitted).empty()) {
            return "";
        }
    }
    std::unique_lock<std::shared_mutex> alone(vips_errors);
    vips_error_clear();
    return fit_picture_file(job.picture, o.fit, o.background, fitted);
}

}  // namespace

std::string prepare_picture(const Job& job, const Options& o) {
    FittedPicture fitted;
    const std::string reason = fit_alongside_others(job, o, &fitted);
    if (!reason.empty()) {
        return printable_name(job.picture) + ": " + reason;
    }
    const uint16_t allowed = colours_of(job.kind);
    Screen screen(size_t(fitted_width) * fitted_height);
    reduce_colours(fitted, allowed, o.dither, screen.data());
    // The search starts from the diffusion; "none" asks for the nearest colours alone.
    // The bars keep the diffusion's colours: the search would put dots in them to
    // soften the picture's edge, and a frame around a picture should stay plain.
    if (o.passes > 0 && o.dither != Dither::none) {
        const Screen diffused = screen;
        refine_screen(fitted.linear.data(), screen.data(), allowed, search_columns_per_degree,
                      o.passes);
        keep_bars(fitted.picture, diffused, &screen);
    }
    as_shown(job.kind, &screen);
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

int prepare_one(const Options& o) {
    const Job job{o.pictures[0], o.output, o.output_kind, o.preview};
    for (const std::string& written : {job.output, job.preview}) {
        if (!written.empty() && same_file(written, job.picture)) {
            std::fprintf(stderr, "%s: would overwrite the picture\n",
                         printable_name(written).c_str());
            return 1;
        }
    }
    if (!job.preview.empty() && same_file(job.preview, job.output)) {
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
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>(cores, jobs.size());
    Progress progress;
    progress.total = jobs.size();
    progress.shown = jobs.size() > 1 && isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            const std::string message = prepare_picture(jobs[i], o);
            failed = failed || !message.empty();
            report(progress, message, true);
        }
    };
    report(progress, "", false);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
    return failed ? 1 : 0;
}
