// The web page's preparation against the command line's on the same decoded
// pictures: a photo decoded once here (libvips) and resized to 640 × 480, 2560 × 1600
// and 12 megapixels, then from its RGBA pixels to both outputs' files and the
// 960 × 720 preview, as the page's worker asks for them: natively in this process,
// and through the page's own .wasm in Node (tests/web/prepare_in_node.js). Each the
// median of several runs in one process; prints both, their ratio (the goal: at most
// 2), and whether the 12-megapixel picture's preview comes within 2 s. Given the page
// driver and scripts/serve, also the page itself in Chromium: from a 12-megapixel
// JPEG of the photo given to #picture to its preview, the page freshly loaded each
// time (its WebAssembly compiled anew), the median of the rounds.
//
// Usage: web_cost NODE PREPARE_IN_NODE WEB_DIR WORK_DIR [PHOTO] [ROUNDS]
//                 [PAGE_DRIVER SERVE]
// Without PHOTO (or with ""), a picture of ramps, grain and a sharp disc made here.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <vips/vips8>

#include "picprep/fitting.h"
#include "picprep/outputs.h"
#include "picprep/preparation.h"
#include "tests/web/served_page.h"

namespace {

struct Size {
    const char* name;
    int width, height;
};

constexpr Size sizes[] = {
    {"640x480", 640, 480},
    {"2560x1600", 2560, 1600},
    {"12MP", 4000, 3000},
};

constexpr double ratio_goal = 2.0;
constexpr double preview_goal_ms = 2000.0;

vips::VImage made_photo(int w, int h) {
    const vips::VImage xy = vips::VImage::xyz(w, h);
    const vips::VImage x = xy[0] / double(w), y = xy[1] / double(h);
    const vips::VImage grain = vips::VImage::gaussnoise(w, h) * 6.0;
    const vips::VImage disc = ((x - 0.5).pow(2) + (y - 0.5).pow(2) < 0.04).ifthenelse(80.0, 0.0);
    return (x * 200 + grain + disc).bandjoin(y * 220 + grain).bandjoin((x + y) * 100 + disc);
}

std::vector<uint8_t> rgba_of(const vips::VImage& source, const Size& s) {
    vips::VImage image =
        source.resize(double(s.width) / source.width(),
                      vips::VImage::option()->set("vscale", double(s.height) / source.height()));
    image = image.extract_area(0, 0, s.width, s.height).cast(VIPS_FORMAT_UCHAR);
    image = image.bands() == 3 ? image.bandjoin_const({255}) : image;
    size_t size = 0;
    auto* data = static_cast<uint8_t*>(image.write_to_memory(&size));
    std::vector<uint8_t> rgba(data, data + size);
    g_free(data);
    return rgba;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The page's steps, natively: fit, both screens and files, the preview.
double native_ms(const std::vector<uint8_t>& rgba, const Size& s) {
    const auto start = std::chrono::steady_clock::now();
    DecodedPicture decoded;
    decoded.width = s.width, decoded.height = s.height, decoded.rgba = rgba.data();
    FittedPicture fitted;
    fit_picture(decoded, Fit::contain, 0, &fitted);
    const Options o;
    const Screen bitmap = prepare_screen(fitted, OutputKind::bitmap, o);
    const Screen planes = prepare_screen(fitted, OutputKind::plane_image, o);
    const size_t bytes = bitmap_file(bitmap).size() + plane_image_file(planes).size() +
                         preview_pixels(bitmap, 960, 720).size();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return bytes > 0 ? ms : 0;
}

// The page's .wasm in Node, `rounds` runs in one process: their median.
double wasm_ms(const std::string& node, const std::string& script, const std::string& web,
               const std::string& work, const Size& s, int rounds) {
    const std::string job = work + "/job.json";
    std::ofstream(job) << "{\"rgba\": \"" << work << "/picture.rgba\", \"width\": " << s.width
                       << ", \"height\": " << s.height << ", \"out\": \"" << work
                       << "\", \"runs\": " << rounds << "}";
    const std::string command = "'" + node + "' '" + script + "' '" + web + "' '" + job + "'";
    std::FILE* out = popen(command.c_str(), "r");
    std::vector<double> times;
    double ms = 0;
    while (out != nullptr && std::fscanf(out, "%lf", &ms) == 1) {
        times.push_back(ms);
    }
    if (out == nullptr || pclose(out) != 0 || times.empty()) {
        return -1;
    }
    return median(times);
}

// The page in Chromium, served by scripts/serve: the median of `rounds` runs of the
// driver, each a fresh browser, from the JPEG given to #picture to its preview.
double page_ms(const std::string& node, const std::string& driver, const std::string& serve,
               const std::string& web, const std::string& work, const vips::VImage& photo,
               int rounds) {
    const Size twelve = sizes[2];
    const std::string jpeg = work + "/photo.jpg";
    photo
        .resize(double(twelve.width) / photo.width(),
                vips::VImage::option()->set("vscale", double(twelve.height) / photo.height()))
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file((jpeg + "[Q=90]").c_str());
    pid_t server = 0;
    const std::string url = serve_page(serve, web, &server);
    const bool listening = !url.empty();
    std::vector<double> times;
    for (int i = 0; listening && i < rounds; ++i) {
        std::ofstream(work + "/page.json") << "{\"url\": \"" << url << "\", \"out\": \"" << work
                                           << "\", \"picture\": \"" << jpeg << "\"}";
        const std::string run = "'" + node + "' '" + driver + "' '" + work + "/page.json'";
        std::ifstream result;
        if (std::system(run.c_str()) == 0 && (result.open(work + "/result.json"), result)) {
            const std::string text((std::istreambuf_iterator<char>(result)),
                                   std::istreambuf_iterator<char>());
            const size_t at = text.find("\"preparedMs\": ");
            if (at != std::string::npos &&
                text.find("\"state\": \"prepared\"") != std::string::npos) {
                times.push_back(std::atof(text.c_str() + at + 14));
            }
        }
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    if (!listening) {
        return -1;
    }
    return times.size() == size_t(rounds) ? median(times) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr,
                     "Usage: web_cost NODE PREPARE_IN_NODE WEB_DIR WORK_DIR [PHOTO] [ROUNDS]\n");
        return 2;
    }
    const std::string work = argv[4];
    const vips::VImage photo =
        argc > 5 && argv[5][0] != '\0'
            ? vips::VImage::new_from_file(argv[5]).colourspace(VIPS_INTERPRETATION_sRGB)
            : made_photo(4000, 3000);
    const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 5;
    std::printf(
        "The page's preparation (WebAssembly in Node) against the host's, from the\n"
        "same RGBA pixels to both files and the preview; medians of %d runs:\n\n",
        rounds);
    std::printf("| picture | native | WebAssembly | ratio |\n|---|---|---|---|\n");
    bool met = true;
    for (const Size& s : sizes) {
        const std::vector<uint8_t> rgba = rgba_of(photo, s);
        std::ofstream(work + "/picture.rgba", std::ios::binary)
            .write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
        std::vector<double> native;
        for (int i = 0; i < rounds; ++i) {
            native.push_back(native_ms(rgba, s));
        }
        const double host = median(native);
        const double wasm = wasm_ms(argv[1], argv[2], argv[3], work, s, rounds);
        if (wasm < 0) {
            std::fprintf(stderr, "web_cost: the WebAssembly run failed\n");
            return 1;
        }
        std::printf("| %s | %.0f ms | %.0f ms | %.2f |\n", s.name, host, wasm, wasm / host);
        met = met && wasm / host <= ratio_goal;
        if (s.width * s.height >= 12000000) {
            std::printf(
                "\nThe 12-megapixel preview in the page's preparation: %.0f ms (goal: "
                "under %.0f ms)\n",
                wasm, preview_goal_ms);
            met = met && wasm < preview_goal_ms;
        }
    }
    if (argc > 8) {
        const double page = page_ms(argv[1], argv[7], argv[8], argv[3], work, photo, rounds);
        if (page < 0) {
            std::fprintf(stderr, "web_cost: the page's run failed\n");
            return 1;
        }
        std::printf(
            "In the page (Chromium): a 12-megapixel JPEG to its preview in %.0f ms "
            "(goal: under %.0f ms)\n",
            page, preview_goal_ms);
        met = met && page < preview_goal_ms;
    }
    std::printf("%s\n", met ? "Both goals met." : "A goal is missed.");
    return met ? 0 : 1;
}
