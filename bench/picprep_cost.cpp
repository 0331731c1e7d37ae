// picprep's processor time on photo-sized JPEGs made here with libvips (640 × 427,
// 2560 × 1600 and 24 megapixels), the default (the diffusion and the search) and the
// diffusion alone, each the median of several runs of the whole process, and a batch
// of all three in one process. Printed beside each: the processor time the reference
// ImageMagick recipe took on pictures of those sizes in the measurements of the
// picture notes (not run here), and the ratio.
//
// Usage: picprep_cost PICPREP WORK_DIR [ROUNDS]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <vips/vips8>

extern char** environ;

namespace {

struct Picture {
    const char* name;
    int width, height;
    double reference;  // seconds of processor time, from the notes
};

constexpr Picture pictures[] = {
    {"small.jpg", 640, 427, 0.23},
    {"medium.jpg", 2560, 1600, 0.95},
    {"large.jpg", 6000, 4000, 3.7},
};

// Ramps, grain and a sharp disc: a JPEG of photo-like size and entropy.
void make_photo(const std::string& path, int w, int h) {
    const vips::VImage xy = vips::VImage::xyz(w, h);
    const vips::VImage x = xy[0] / double(w), y = xy[1] / double(h);
    const vips::VImage grain =
        vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 20.0)) - 128;
    vips::VImage photo = (x * 200 + 30).bandjoin(y * 180 + 40).bandjoin(x * y * 255) + grain;
    const vips::VImage disc =
        ((xy[0] - w * 0.6).pow(2) + (xy[1] - h * 0.4).pow(2)) < (h * 0.2) * (h * 0.2);
    photo = disc.ifthenelse(std::vector<double>{250, 240, 30}, photo)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    photo.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
}

// The processor time of one run, or -1 when it failed.
double cpu_of(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double median_cpu(const std::vector<std::string>& args, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double t = cpu_of(args);
        if (t < 0) {
            std::fprintf(stderr, "picprep_cost: %s failed\n", args[0].c_str());
            std::exit(1);
        }
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || VIPS_INIT(argv[0]) != 0) {
        std::fputs("usage: picprep_cost PICPREP WORK_DIR [ROUNDS]\n", stderr);
        return 1;
    }
    const std::string picprep = argv[1], dir = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::vector<std::string> batch = {picprep, "--out-dir", dir};
    double total = 0, total_diffusion = 0, total_reference = 0;
    std::printf("%-11s %12s %9s %15s %9s\n", "picture", "reference s", "picprep s", "ratio",
                "no search");
    for (const Picture& p : pictures) {
        const std::string path = dir + "/" + p.name;
        make_photo(path, p.width, p.height);
        batch.push_back(path);
        const double t = median_cpu({picprep, path, dir + "/out.bmp"}, rounds);
        const double d = median_cpu({picprep, "--passes", "0", path, dir + "/out.bmp"}, rounds);
        std::printf("%-11s %12.2f %9.3f %6.1fx (%4.1fx) %9.3f\n", p.name, p.reference, t,
                    p.reference / t, p.reference / d, d);
        total += t, total_diffusion += d, total_reference += p.reference;
    }
    const double batched = median_cpu(batch, rounds);
    std::printf("%-11s %12.2f %9.3f %6.1fx (%4.1fx) %9.3f\n", "all three", total_reference, total,
                total_reference / total, total_reference / total_diffusion, total_diffusion);
    std::printf("%-11s %12.2f %9.3f %6.1fx\n", "one batch", total_reference, batched,
                total_reference / batched);
    return 0;
}
