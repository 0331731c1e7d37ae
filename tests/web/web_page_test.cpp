// The web page against the command line. Its preparation, the same .wasm the page
// loads, run in Node on the same pixels as the host's preparation gives the same
// files and preview. In the system's Chromium (tests/web/page_driver.js), a PNG
// made here given through #picture gives the preview and downloads picprep gives
// for it, "Show on the PC1512" puts the host program's screen in #screen and a key
// ends it; a file the browser cannot decode, a picture over the page's limit and a
// browser without WebAssembly each end in their message on the page.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "picprep/fitting.h"
#include "picprep/outputs.h"
#include "picprep/preparation.h"
#include "tests/support/colours.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "tests/web/served_page.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

constexpr int preview_width = 960;
constexpr int preview_height = 720;

// Colour ramps with texture and a transparent corner: every colour, plenty of
// error to diffuse, and the background under part of it.
uint32_t photo(int x, int y, int w, int h) {
    const int r = x * 255 / w, g = y * 255 / h, b = ((x / 7 + y / 5) % 9) * 28;
    const uint32_t alpha = x < w / 6 && y < h / 5 ? 0 : 0xFF;
    return alpha << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// `w` × `h` RGBA pixels of photo().
Bytes photo_rgba(int w, int h) {
    Bytes rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = photo(x, y, w, h);
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c),
            p[3] = uint8_t(c >> 24);
        }
    }
    return rgba;
}

void write_png(const std::string& path, int w, int h, const Bytes& pixels, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

Bytes read_png_rgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return {};
    }
    return pixels;
}

// The monitor's frame in the emulator: 640 × 400 RGBA, each screen line twice.
Bytes frame_of(const Bytes& screen) {
    Bytes frame;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint32_t c = rgbi[screen[size_t(y / 2) * 640 + size_t(x)] & 15];
            frame.insert(frame.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0xFF});
        }
    }
    return frame;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A value of result.json's flat object, as the driver writes it (one key a line).
std::string json_value(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t from = at + key.size() + 4;
    std::string value = json.substr(from, json.find('\n', from) - from);
    if (!value.empty() && value.back() == ',') {
        value.pop_back();
    }
    return value;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    }
    return out + "\"";
}

RunResult node(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {script};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(PICSHOW_NODE, all);
}

// The host's preparation of the same pixels, as picprep's batch does it.
struct HostOutputs {
    Bytes bmp, planes, preview;
};

HostOutputs host_outputs(const Bytes& rgba, int w, int h, Fit fit, uint32_t background,
                         Dither dither, OutputKind shown) {
    DecodedPicture decoded;
    decoded.width = w, decoded.height = h, decoded.rgba = rgba.data();
    FittedPicture fitted;
    fit_picture(decoded, fit, background, &fitted);
    Options o;
    o.dither = dither;
    const Screen bitmap = prepare_screen(fitted, OutputKind::bitmap, o);
    const Screen planes = prepare_screen(fitted, OutputKind::plane_image, o);
    HostOutputs out{bitmap_file(bitmap), plane_image_file(planes), {}};
    for (uint32_t c : preview_pixels(shown == OutputKind::bitmap ? bitmap : planes, preview_width,
                                     preview_height)) {
        out.preview.insert(out.preview.end(),
                           {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0xFF});
    }
    return out;
}

class WebCore : public TempDirTest {};

// Every fit and dither on a picture with a transparent corner and a coloured
// background: the WebAssembly build rounds, and so searches, as the host does.
TEST_F(WebCore, GivesTheHostsFilesForTheSamePixels) {
    struct Case {
        Fit fit;
        uint32_t background;
        Dither dither;
        OutputKind shown;
    };
    const Case cases[] = {
        {Fit::contain, 0x000000, Dither::sierra_lite, OutputKind::bitmap},
        {Fit::cover, 0x0000AA, Dither::floyd_steinberg, OutputKind::plane_image},
        {Fit::stretch, 0xFFFFFF, Dither::sierra, OutputKind::bitmap},
        {Fit::contain, 0x55FF55, Dither::none, OutputKind::plane_image},
    };
    const int w = 1100, h = 700;
    const Bytes rgba = photo_rgba(w, h);
    write_file(path("picture.rgba"), rgba);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fit) * 10 + int(c.dither));
        std::ofstream(path("job.json"))
            << "{\"rgba\": " << quoted(path("picture.rgba")) << ", \"width\": " << w
            << ", \"height\": " << h << ", \"out\": " << quoted(dir) << ", \"fit\": " << int(c.fit)
            << ", \"background\": " << c.background << ", \"dither\": " << int(c.dither)
            << ", \"shown\": \"" << (c.shown == OutputKind::bitmap ? "bmp" : "4pl") << "\"}";
        const RunResult r =
            node(PICSHOW_WEB_TESTS "/prepare_in_node.js", {PICSHOW_WEB_DIR, path("job.json")});
        ASSERT_EQ(r.status, 0) << r.err;
        const HostOutputs host = host_outputs(rgba, w, h, c.fit, c.background, c.dither, c.shown);
        EXPECT_TRUE(read_file(path("bmp")) == host.bmp);
        EXPECT_TRUE(read_file(path("4pl")) == host.planes);
        EXPECT_TRUE(read_file(path("preview.rgba")) == host.preview);
    }
}

// Pictures of extreme shapes fit in bounded memory: a child process held to 1 GiB of
// address space fits each, where holding a cover fit's whole resampled picture, or
// every input row resampled across, would take gigabytes. Each is one colour, which
// every part of the filter keeps.
TEST_F(WebCore, FitsAnyShapeInBoundedMemory) {
    if (address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    }
    struct Case {
        int width, height;
        Fit fit;
        int orientation;
        Rectangle shown;
    };
    const Case cases[] = {
        {1, 2000000, Fit::cover, 1, {0, 0, 640, 200}},
        {2000000, 1, Fit::cover, 1, {0, 0, 640, 200}},
        {1, 2000000, Fit::contain, 1, {319, 0, 1, 200}},
        {2000000, 1, Fit::contain, 6, {319, 0, 1, 200}},
        {3000, 4000, Fit::cover, 8, {0, 0, 640, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
            setrlimit(RLIMIT_AS, &limit);
            Bytes rgba(size_t(c.width) * size_t(c.height) * 4);
            for (size_t i = 0; i < rgba.size(); i += 4) {
                rgba[i] = 0xAA, rgba[i + 3] = 0xFF;
            }
            DecodedPicture decoded;
            decoded.width = c.width, decoded.height = c.height, decoded.rgba = rgba.data();
            decoded.orientation = c.orientation;
            FittedPicture fitted;
            fit_picture(decoded, c.fit, 0x0000FF, &fitted);
            const Rectangle& r = fitted.picture;
            const float* inside = &fitted.linear[(size_t(r.top) * 640 + size_t(r.left)) * 3];
            const bool right = r.left == c.shown.left && r.top == c.shown.top &&
                               r.width == c.shown.width && r.height == c.shown.height &&
                               std::fabs(inside[0] - linear_of(0xAA)) < 1e-4f && inside[2] == 0;
            _exit(right ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// A floppy of each format DOS makes, made by the host's mtools and by the page's
// (built for WebAssembly from Debian's source of the same version) with the same
// runs, settings and files, as picprep's disks are made: the same bytes.
TEST_F(WebCore, MtoolsMakesTheHostsDiskImages) {
    if (std::string(PICSHOW_MTOOLS_DIR).empty()) {
        GTEST_SKIP() << "the page's mtools is not built (apt has no source lines)";
    }
    const std::string configuration =
        "mtools_skip_check=1\nmtools_no_vfat=1\nmtools_lower_case=0\n"
        "mtools_name_numeric_tail=1\nmtools_fat_compatibility=0\nmtools_dotted_dir=0\n";
    const HostOutputs photo = host_outputs(photo_rgba(400, 300), 400, 300, Fit::contain, 0,
                                           Dither::sierra_lite, OutputKind::bitmap);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"PICSHOW.COM", read_file(std::string(PICSHOW_DOS_DIR) + "/PICSHOW.COM")},
        {"SCRSHOW.COM", read_file(std::string(PICSHOW_DOS_DIR) + "/SCRSHOW.COM")},
        {"SHOW.BAT", Bytes{'P', 'I', 'C', 'S', 'H', 'O', 'W', ' ', 'P', 'H', 'O', 'T', 'O', '.',
                           'B', 'M', 'P', '\r', '\n'}},
        {"PHOTO.BMP", photo.bmp},
        {"PHOTO.4PL", photo.planes},
    };
    for (const char* size : {"360", "720", "1200", "1440"}) {
        SCOPED_TRACE(size);
        std::vector<std::vector<std::string>> runs = {
            {"mformat", "-C", "-f", size, "-N", "1A2B3C4D", "-v", "PC1512", "-i", "DISK.IMG", "::"},
            {"mcopy", "-i", "DISK.IMG"}};
        for (const auto& file : files) {
            runs[1].push_back("./" + file.first);
        }
        runs[1].push_back("::");
        Bytes images[2];
        for (int place = 0; place < 2; ++place) {
            const std::string work = path(std::string(size) + (place == 0 ? "-host" : "-web"));
            mkdir(work.c_str(), 0700);
            write_file(work + "/mtoolsrc", Bytes(configuration.begin(), configuration.end()));
            for (const auto& file : files) {
                write_file(work + "/" + file.first, file.second);
            }
            const std::string home = place == 0 ? work : "/work";
            const std::vector<std::string> environment = {"MTOOLSRC=" + home + "/mtoolsrc",
                                                          "HOME=" + home, "TZ=UTC0", "LC_ALL=C",
                                                          "SOURCE_DATE_EPOCH=1767225600"};
            if (place == 0) {
                for (const auto& run : runs) {
                    std::vector<std::string> args = {"-C", work, "-i"};
                    args.insert(args.end(), environment.begin(), environment.end());
                    args.push_back(
                        std::string(PICSHOW_MFORMAT)
                            .replace(std::string(PICSHOW_MFORMAT).rfind("mformat"), 7, run[0]));
                    args.insert(args.end(), run.begin() + 1, run.end());
                    const RunResult r = run_program("/usr/bin/env", args);
                    ASSERT_EQ(r.status, 0) << r.err;
                }
            } else {
                std::ofstream job(path("mtools.json"));
                job << "{\"environment\": {";
                for (size_t i = 0; i < environment.size(); ++i) {
                    const size_t equals = environment[i].find('=');
                    job << (i ? ", " : "") << quoted(environment[i].substr(0, equals)) << ": "
                        << quoted(environment[i].substr(equals + 1));
                }
                job << "}, \"runs\": [";
                for (size_t i = 0; i < runs.size(); ++i) {
                    job << (i ? ", [" : "[");
                    for (size_t j = 0; j < runs[i].size(); ++j) {
                        job << (j ? ", " : "") << quoted(runs[i][j]);
                    }
                    job << "]";
                }
                job << "]}";
                job.close();
                const RunResult r = node(PICSHOW_WEB_TESTS "/mtools_in_node.js",
                                         {PICSHOW_MTOOLS_DIR, work, path("mtools.json")});
                ASSERT_EQ(r.status, 0) << r.err;
            }
            images[place] = read_file(work + "/DISK.IMG");
        }
        EXPECT_EQ(images[0].size(), size_t(std::stoi(size)) * 1024);
        EXPECT_TRUE(images[0] == images[1]) << "the page's mtools made other bytes";
    }
}

// The page served as scripts/serve serves it, for every test of the suite.
class WebPage : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        url = serve_page(PICSHOW_SERVE, PICSHOW_WEB_DIR, &server);
        ASSERT_FALSE(url.empty()) << "scripts/serve said nothing";
    }
    static void TearDownTestSuite() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // Runs the driver on `job` (JSON members without the braces); returns result.json.
    std::string drive(const std::string& job) {
        std::ofstream(path("job.json"))
            << "{\"url\": " << quoted(url) << ", \"out\": " << quoted(dir) << ", " << job << "}";
        const RunResult r = node(PICSHOW_WEB_TESTS "/page_driver.js", {path("job.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return text_of(path("result.json"));
    }

    // What a host program shows of `file`, as the emulator's frame.
    Bytes host_frame(const std::string& program, const std::string& file) {
        const std::string shot = path("shot.png");
        const RunResult r = run_program(
            program, {file}, {{"PC1512_DISPLAY", "none"}, {"PC1512_SCREENSHOT", shot}}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        return frame_of(read_screenshot(shot).pixels);
    }

    static inline pid_t server = 0;
    static inline std::string url;
};

// The page and picprep on the same PNG, with the page's default options and with
// every option changed on a phone's narrow screen, used by keyboard: the same preview
// and files, the same disk as picprep --disk makes of the picture, and the same
// screen on the PC1512 as the host program shows; the page never wider than the
// screen.
TEST_F(WebPage, GivesPicprepsOutputsAndShowsThemOnThePC1512) {
    struct Case {
        const char* name;
        std::string page_options;  // the driver's "options" and "background"
        std::vector<std::string> picprep_options;
        bool planes;
        bool phone;  // a phone's narrow screen, "Show" reached and pressed by keyboard
    };
    const Case cases[] = {
        {"defaults", "\"options\": {}", {}, false, false},
        {"every option, on a phone",
         "\"options\": {\"#fit\": \"1\", \"#dither\": \"2\", \"#output\": \"4pl\"}, "
         "\"background\": \"#0000aa\", \"phone\": true",
         {"--fit", "cover", "--dither", "floyd-steinberg", "--background", "#0000AA"},
         true,
         true},
    };
    const int w = 720, h = 540;
    write_png(path("photo.png"), w, h, photo_rgba(w, h), PNG_FORMAT_RGBA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* kind : {"bmp", "4pl"}) {
            std::vector<std::string> args = c.picprep_options;
            args.insert(args.end(), {"--preview", path(std::string(kind) + ".png"),
                                     path("photo.png"), path(std::string("picprep.") + kind)});
            const RunResult r = run_program(PICPREP_PATH, args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // The disk of the picture as given by its name, as the page knows it.
        std::vector<std::string> disk = {
            "-C", dir, PICPREP_PATH, "--disk", "picprep.img", "--format", c.planes ? "4pl" : "bmp"};
        disk.insert(disk.end(), c.picprep_options.begin(), c.picprep_options.end());
        disk.push_back("photo.png");
        const RunResult made = run_program("/usr/bin/env", disk);
        ASSERT_EQ(made.status, 0) << made.err;
        const Bytes bmp = read_file(path("picprep.bmp")), planes = read_file(path("picprep.4pl"));
        const Bytes frame = c.planes ? host_frame(scrshow_path(), path("picprep.4pl"))
                                     : host_frame(picshow_path(), path("picprep.bmp"));
        write_file(path("expected.rgba"), frame);
        const std::string result =
            drive(c.page_options + ", \"picture\": " + quoted(path("photo.png")) +
                  ", \"expectedScreen\": " + quoted(path("expected.rgba")));
        EXPECT_EQ(json_value(result, "consoleErrors"), "[]");
        EXPECT_EQ(json_value(result, "state"), "\"prepared\"");
        EXPECT_TRUE(read_file(path("download.bmp")) == bmp);
        EXPECT_TRUE(read_file(path("download.4pl")) == planes);
        if (!std::string(PICSHOW_MTOOLS_DIR).empty()) {
            EXPECT_TRUE(read_file(path("download.img")) == read_file(path("picprep.img")))
                << "the page's disk";
        }
        EXPECT_TRUE(read_file(path("preview.rgba")) ==
                    read_png_rgba(path(c.planes ? "4pl.png" : "bmp.png")));
        EXPECT_EQ(json_value(result, "stateShowing"), "\"showing\"");
        EXPECT_TRUE(read_file(path("screen.rgba")) == frame) << "the emulator's screen";
        EXPECT_EQ(json_value(result, "stateAfterKey"), "\"prepared\"");
        EXPECT_EQ(json_value(result, "overflow"), "0") << "wider than the screen";
        if (c.phone) {
            EXPECT_EQ(json_value(result, "showReachedByTab"), "true");
        }
    }
}

// Several pictures at once, one of them no picture, as plane image files: the disks
// picprep --disk makes of the same files named in the same order, two of them, and
// the failure said on the page while the others go on.
TEST_F(WebPage, MakesPicprepsDisksOfSeveralPictures) {
    if (std::string(PICSHOW_MTOOLS_DIR).empty()) {
        GTEST_SKIP() << "the page's mtools is not built (apt has no source lines)";
    }
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        const std::string name = i == 2 ? "broken.png" : "photo " + std::to_string(i) + ".png";
        if (i == 2) {
            write_file(path(name), Bytes{'n', 'o', 'p', 'e'});
        } else {
            write_png(path(name), 320 + 64 * i, 240 + 16 * i,
                      photo_rgba(320 + 64 * i, 240 + 16 * i), PNG_FORMAT_RGBA);
        }
        names.push_back(name);
    }
    std::vector<std::string> args = {"-C", dir, PICPREP_PATH, "--disk", "picprep.img"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult made = run_program("/usr/bin/env", args);
    EXPECT_EQ(made.status, 1) << "a picture failed";
    std::string pictures;
    for (const std::string& name : names) {
        pictures += (pictures.empty() ? "" : ", ") + quoted(path(name));
    }
    const std::string result =
        drive("\"options\": {\"#output\": \"4pl\"}, \"pictures\": [" + pictures + "]");
    EXPECT_EQ(json_value(result, "state"), "\"prepared\"");
    EXPECT_EQ(json_value(result, "message"),
              "\"photo 0.png: prepared. broken.png: this browser cannot decode it as a picture\"");
    EXPECT_EQ(json_value(result, "disks"), "2");
    EXPECT_TRUE(read_file(path("download.img")) == read_file(path("picprep-1.img")));
    EXPECT_TRUE(read_file(path("download-2.img")) == read_file(path("picprep-2.img")));
}

// Each failure the page can meet, told on the page in #message; a file dropped
// anywhere on the page is taken as one chosen.
TEST_F(WebPage, ShowsItsErrorsOnThePage) {
    write_file(path("broken.png"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
    write_file(path("dropped.gif"), Bytes{'G', 'I', 'F', '8', '9', 'a'});
    // One pixel over 40 megapixels, in one grey: small to write and to decode.
    write_png(path("huge.png"), 8000, 5001, Bytes(size_t(8000) * 5001, 0x80), PNG_FORMAT_GRAY);
    struct Case {
        std::string job;
        std::string message;
    };
    const Case cases[] = {
        {"\"picture\": " + quoted(path("broken.png")),
         "broken.png: this browser cannot decode it as a picture"},
        {"\"drop\": " + quoted(path("dropped.gif")),
         "dropped.gif: this browser cannot decode it as a picture"},
        {"\"picture\": " + quoted(path("huge.png")),
         "huge.png: 8000 × 5001 is larger than this page handles (40 megapixels); picprep on "
         "the command line takes it"},
        {"\"noWebAssembly\": true",
         "This browser has no WebAssembly (or no Web Workers): the page cannot prepare pictures "
         "in it. picprep on the command line can."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string result = drive(c.job);
        EXPECT_EQ(json_value(result, "state"), "\"error\"");
        EXPECT_EQ(json_value(result, "message"), quoted(c.message));
        EXPECT_EQ(json_value(result, "consoleErrors"), "[]");
    }
}

}  // namespace
