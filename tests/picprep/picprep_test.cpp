// picprep run as a user would: the screen it computes is the one picshow and
// scrshow show of its outputs, pictures meet the screen at their shape with every
// fit, transparency, orientation and colour profiles are honoured, a batch never
// writes over its own files, and bad pictures end in one message within bounded
// time. The pictures are made here with libvips.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>
#include <vips/vips8>

#include "presentation/monitor_picture.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

// Encoders this test saves its pictures with keep some allocations to the end: out
// of a sanitized run's leak report (LeakSanitizer asks for this function).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libheif.so\nleak:libaom.so\n";
}

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

std::string picprep_path() {
    return PICPREP_PATH;
}

void start_vips() {
    static const bool started = VIPS_INIT("picprep_tests") == 0;
    ASSERT_TRUE(started);
}

// A picture of `width` × `height` in one sRGB colour per region: `paint(x, y)`
// gives 0xRRGGBB, or 0xAARRGGBB with `alpha`.
vips::VImage painted(int width, int height, uint32_t (*paint)(int, int, int, int),
                     bool alpha = false) {
    const int bands = alpha ? 4 : 3;
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * size_t(bands));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = paint(x, y, width, height);
            uint8_t* p = &bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(bands)];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
            if (alpha) {
                p[3] = uint8_t(c >> 24);
            }
        }
    }
    VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                       bands, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    return vips::VImage(image);
}

// Smooth colour ramps with texture: every colour and plenty of error to diffuse.
uint32_t photo(int x, int y, int w, int h) {
    const int r = 30 + 200 * x / w, g = 40 + 180 * y / h, b = 255 * x / w * y / h;
    const int grain = int((x * 7919 + y * 104729) % 61) - 30;
    auto clip = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clip(r + grain) << 16 | clip(g - grain) << 8 | clip(b + grain / 2);
}

// Three upright stripes, red, white and blue, the middle one half the width.
uint32_t stripes(int x, int, int w, int) {
    return x < w / 4 ? 0xAA0000 : x < w - w / 4 ? 0xFFFFFF : 0x0000AA;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue
};

Rgb read_png_rgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rgb out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return out;
    }
    image.format = PNG_FORMAT_RGB;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        out.width = int(image.width);
        out.height = int(image.height);
    }
    return out;
}

// The monitor's picture of a screen of colour numbers, as the window scales it.
Rgb monitor_picture(const Bytes& screen, int width, int height) {
    PictureScale scale;
    plan_picture(&scale, width, height);
    std::vector<uint32_t> argb(size_t(width) * size_t(height));
    scale_picture(&scale, screen.data(), argb.data(), size_t(width));
    Rgb out{width, height, {}};
    for (uint32_t c : argb) {
        out.pixels.insert(out.pixels.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    return out;
}

// The colour numbers of a screenshot, checked to be in the RGBI palette's order.
Bytes screen_of_shot(const std::string& path) {
    const Screenshot shot = read_screenshot(path);
    EXPECT_TRUE(shot.ok && shot.width == columns && shot.height == lines) << path;
    for (size_t i = 0; i < shot.palette.size() && i < 16; ++i) {
        EXPECT_EQ(shot.palette[i], rgbi[i]);
    }
    return shot.pixels;
}

class Picprep : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        start_vips();
    }

    RunResult picprep(const std::vector<std::string>& args) {
        return run_program(picprep_path(), args, {format_leaks_suppressed()});
    }

    // The format libraries' own allocations kept out of a sanitized run's leak
    // report: libxml2 keeps what it parsed of an SVG's entities when the parse fails.
    Env format_leaks_suppressed() {
        const std::string file = path("format-leaks.supp");
        const std::string text =
            "leak:libxml2.so\nleak:librsvg-2.so\nleak:libpoppler\nleak:libfontconfig.so\n";
        write_file(file, Bytes(text.begin(), text.end()));
        return {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + file};
    }

    // Runs picprep, expecting it to succeed silently.
    void prepare(const std::vector<std::string>& args) {
        const RunResult r = picprep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }

    // What a program shows of `file`, as its screenshot gives the screen.
    Bytes shown_by(const std::string& program, const std::vector<std::string>& args) {
        const std::string shot = path("shot.png");
        std::remove(shot.c_str());
        const RunResult r = run_program(
            program, args, {{"PC1512_DISPLAY", "none"}, {"PC1512_SCREENSHOT", shot}}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        return screen_of_shot(shot);
    }

    // The screen of a picture made here, prepared to a plane image file by the
    // diffusion alone: the search after it may trade a few pixels of a flat area
    // for a better edge nearby, and these screens are read pixel by pixel.
    Bytes screen_of(const vips::VImage& picture, const std::vector<std::string>& options = {},
                    const std::string& name = "picture.png") {
        picture.write_to_file(path(name).c_str());
        std::vector<std::string> args = {"--passes", "0"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {path(name), path("out.4pl")});
        prepare(args);
        const Bytes file = read_file(path("out.4pl"));
        EXPECT_EQ(file.size(), plane_file_size);
        return colours_from_planes(file);
    }
};

int count_in(const Bytes& screen, int colour, int left, int top, int width, int height) {
    int n = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            n += screen[size_t(y) * columns + size_t(x)] == colour;
        }
    }
    return n;
}

// The mean light of a part of the screen, in linear light, red, green and blue
// together: what the eye sees of it from afar.
double mean_light(const Bytes& screen, int left, int top, int width, int height) {
    double sum = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            const uint32_t c = rgbi[screen[size_t(y) * columns + size_t(x)]];
            for (int shift : {16, 8, 0}) {
                const double v = (c >> shift & 0xFF) / 255.0;
                sum += v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            }
        }
    }
    return sum / (3.0 * width * height);
}

// The last eight pixels of line 199 are not in a plane image file: colour 0.
constexpr int left_out = 8;

// picshow shows the BMP as exactly the screen picprep computed, which its preview
// shows at the monitor's shape; scrshow does the same for the plane image file.
TEST_F(Picprep, ProgramsShowTheScreenPicprepComputed) {
    painted(900, 600, photo).write_to_file(path("photo.png").c_str());
    prepare({"--preview", path("bmp.png"), path("photo.png"), path("photo.bmp")});
    prepare({"--preview", path("4pl.png"), "--preview-size", "640x480", path("photo.png"),
             path("photo.4pl")});

    const Bytes bmp = read_file(path("photo.bmp"));
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(std::string(bmp.begin(), bmp.begin() + 2), "BM");
    EXPECT_EQ(bmp[14], 40);  // the 40-byte information header
    EXPECT_EQ(bmp[28], 4);   // 4 bits a pixel
    const int entries = bmp[46];
    EXPECT_EQ(bmp.size(), 54u + 4u * unsigned(entries) + 320u * 200u);

    const Bytes by_picshow = shown_by(picshow_path(), {path("photo.bmp"), path("export.4pl")});
    EXPECT_EQ(count_in(by_picshow, 8, 0, 0, columns, lines), 0);
    // 3:2 is 178 lines from line 11: the bars stay plain black.
    EXPECT_EQ(count_in(by_picshow, 0, 0, 0, columns, 11), columns * 11);
    EXPECT_EQ(count_in(by_picshow, 0, 0, 189, columns, 11), columns * 11);
    EXPECT_GE(entries, 12) << "a photo of ramps uses most of the 15 colours";
    const Rgb preview = read_png_rgb(path("bmp.png"));
    ASSERT_EQ(preview.width, 960);
    ASSERT_EQ(preview.height, 720);
    EXPECT_TRUE(preview.pixels == monitor_picture(by_picshow, 960, 720).pixels);
    EXPECT_EQ(read_file(path("export.4pl")), plane_file_of(screen_kept_in_planes(by_picshow)));

    const Bytes plane_file = read_file(path("photo.4pl"));
    ASSERT_EQ(plane_file.size(), plane_file_size);
    const Bytes by_scrshow = shown_by(scrshow_path(), {path("photo.4pl")});
    EXPECT_EQ(by_scrshow, colours_from_planes(plane_file));
    EXPECT_GT(count_in(by_scrshow, 8, 0, 0, columns, lines), 0) << "dark grey is used";
    const Rgb small = read_png_rgb(path("4pl.png"));
    ASSERT_EQ(small.width, 640);
    EXPECT_TRUE(small.pixels == monitor_picture(by_scrshow, 640, 480).pixels);

    // The preview is the programs' own screenshot at the same size, pixel for pixel,
    // down to the last 8 pixels of line 199, which the file leaves out: covered here.
    prepare({"--fit", "cover", "--preview", path("photo.png.png"), path("photo.png"),
             path("photo.4pl")});
    const std::string shot = path("scaled.png");
    const RunResult scaled = run_program(scrshow_path(), {path("photo.4pl")},
                                         {{"PC1512_DISPLAY", "none"},
                                          {"PC1512_SCREENSHOT", shot},
                                          {"PC1512_SCREENSHOT_SIZE", "960x720"}},
                                         "");
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    const Rgb by_screenshot = read_png_rgb(shot);
    ASSERT_EQ(by_screenshot.width, 960);
    EXPECT_TRUE(read_png_rgb(path("photo.png.png")).pixels == by_screenshot.pixels);

    // The default is the diffusion refined by the search; each method its own screen.
    std::vector<Bytes> screens = {plane_file};
    for (const char* method : {"sierra-lite", "floyd-steinberg", "sierra", "none"}) {
        prepare({"--passes", "0", "--dither", method, path("photo.png"), path("m.4pl")});
        screens.push_back(read_file(path("m.4pl")));
        for (size_t i = 0; i + 1 < screens.size(); ++i) {
            EXPECT_NE(screens[i], screens.back()) << method << " against method " << i;
        }
    }
}

// A PDF of one 96 × 72 point page with the three stripes, its offsets worked out.
std::string stripes_pdf() {
    const std::string content =
        "0.6667 0 0 rg 0 0 24 72 re f 1 1 1 rg 24 0 48 72 re f 0 0 0.6667 rg 72 0 24 72 re f";
    const std::vector<std::string> objects = {
        "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 96 72]/Contents 4 0 R>>",
        "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj" + objects[i] + "endobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    return pdf + "trailer<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Direct-colour BMP rows of the stripes, `bytes` a pixel, each pixel from `pack`.
Bytes direct_rows(int width, int height, int bytes, bool top_down, uint32_t (*pack)(uint32_t)) {
    Bytes rows;
    for (int r = 0; r < height; ++r) {
        const int y = top_down ? r : height - 1 - r;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pack(stripes(x, y, width, height));
            for (int b = 0; b < bytes; ++b) {
                rows.push_back(uint8_t(v >> (8 * b)));
            }
        }
        while (rows.size() % 4) {
            rows.push_back(0);
        }
    }
    return rows;
}

// Red, white and blue stripes (each an exact screen colour, so nothing is dithered)
// on wide, tall and square pictures: where each fit puts them and the black bars.
TEST_F(Picprep, EveryFitKeepsThePictureShape) {
    struct Case {
        const char* fit;
        int width, height;
        int left, top, shown_width, shown_height;  // the picture's rectangle on screen
        int white_from, white_to;                  // the white stripe's columns
    };
    // The screen is 640 columns by 200 lines of 2.4 columns' height: 640 × 480.
    const Case cases[] = {
        {"contain", 800, 200, 0, 66, 640, 67, 160, 480},    // 4:1: 160 / 2.4 lines
        {"contain", 200, 600, 240, 0, 160, 200, 280, 360},  // 1:3: 160 columns
        {"contain", 300, 300, 80, 0, 480, 200, 200, 440},   // square: 480 columns
        {"cover", 800, 200, 0, 0, 640, 200, 0, 640},        // only the white middle
        {"cover", 200, 600, 0, 0, 640, 200, 160, 480},
        {"stretch", 800, 200, 0, 0, 640, 200, 160, 480},
        {"stretch", 300, 300, 0, 0, 640, 200, 160, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fit) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bytes screen = screen_of(painted(c.width, c.height, stripes), {"--fit", c.fit});
        EXPECT_EQ(count_in(screen, 0, 0, 0, columns, c.top), columns * c.top) << "bar above";
        const int below = c.top + c.shown_height;
        EXPECT_EQ(count_in(screen, 0, 0, below, columns, lines - below), columns * (lines - below))
            << "bar below";
        EXPECT_EQ(count_in(screen, 0, 0, 0, c.left, lines), c.left * lines) << "bar left";
        EXPECT_EQ(count_in(screen, 0, c.left + c.shown_width, 0, c.left, lines), c.left * lines)
            << "bar right";
        // Away from the stripes' edges, where the resampling mixes them (an enlarging
        // cubic rings within two of the picture's pixels, up to 4 columns of the
        // screen here), each is whole.
        const int top = c.top + 2, height = c.shown_height - 4, edge = 4;
        EXPECT_EQ(count_in(screen, 15, c.white_from + edge, top,
                           c.white_to - c.white_from - 2 * edge, height),
                  (c.white_to - c.white_from - 2 * edge) * height);
        if (c.white_from - c.left > 2 * edge) {
            EXPECT_EQ(count_in(screen, 4, c.left, top, c.white_from - c.left - edge, height),
                      (c.white_from - c.left - edge) * height);
        }
    }
}

// The stripes at 4:3 in every format picprep reads, each filling the screen: red to
// column 160, white to 480, blue after, within what a lossy format changes.
TEST_F(Picprep, EveryFormatIsRead) {
    const int w = 96, h = 72;
    const vips::VImage picture = painted(w, h, stripes);
    std::vector<std::string> names;
    // A PFM holds linear light from 0 to 1, in colour or in grey.
    const vips::VImage linear = picture.colourspace(VIPS_INTERPRETATION_scRGB);
    for (const std::string name : {"s.png", "s.jpg", "s.webp", "s.gif", "s.tif", "s.heic", "s.avif",
                                   "s.ppm", "s.pgm", "s.pfm", "g.pfm"}) {
        const vips::VImage stored = name == "s.pgm"   ? picture.colourspace(VIPS_INTERPRETATION_B_W)
                                    : name == "s.pfm" ? linear
                                    : name == "g.pfm" ? linear.extract_band(1)
                                                      : picture;
        stored.write_to_file(path(name).c_str());
        names.push_back(name);
    }
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"72\">"
        "<rect width=\"24\" height=\"72\" fill=\"#a00\"/>"
        "<rect x=\"24\" width=\"48\" height=\"72\" fill=\"#fff\"/>"
        "<rect x=\"72\" width=\"24\" height=\"72\" fill=\"#00a\"/></svg>";
    const std::string pdf = stripes_pdf();
    write_file(path("s.svg"), Bytes(svg.begin(), svg.end()));
    write_file(path("s.pdf"), Bytes(pdf.begin(), pdf.end()));
    const std::vector<uint32_t> table = {0xAA0000, 0xFFFFFF, 0x0000AA};
    auto index = [](int32_t x, int32_t y) {
        const uint32_t c = stripes(x, y, 96, 72);
        return c == 0xAA0000 ? 0 : c == 0xFFFFFF ? 1 : 2;
    };
    write_file(path("s8.bmp"), make_packed_bmp(8, w, h, table, index));
    BmpFile rle{w, h, 4, make_palette(table), encode_rle(4, w, h, index)};
    rle.compression = 2;
    write_file(path("rle4.bmp"), make_bmp(rle));
    rle.depth = 8, rle.compression = 1, rle.pixels = encode_rle(8, w, h, index);
    write_file(path("rle8.bmp"), make_bmp(rle));
    auto rgb24 = [](uint32_t c) { return c; };
    write_file(path("s24.bmp"), make_bmp({w, -h, 24, {}, direct_rows(w, h, 3, true, rgb24)}));
    auto rgb555 = [](uint32_t c) {
        return (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31);
    };
    write_file(path("s16.bmp"), make_bmp({w, h, 16, {}, direct_rows(w, h, 2, false, rgb555)}));
    names.insert(names.end(),
                 {"s.svg", "s.pdf", "s8.bmp", "rle4.bmp", "rle8.bmp", "s24.bmp", "s16.bmp"});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string out = path(name + ".4pl");
        prepare({"--passes", "0", path(name), out});
        const Bytes screen = colours_from_planes(read_file(out));
        const int area = 140 * 196;
        EXPECT_GE(count_in(screen, 15, 170, 2, 300, 196), 300 * 196 * 97 / 100);
        if (name != "s.pgm" && name != "g.pfm") {  // in grey only the white stripe keeps its colour
            EXPECT_GE(count_in(screen, 4, 10, 2, 140, 196), area * 95 / 100);
            EXPECT_GE(count_in(screen, 1, 490, 2, 140, 196), area * 95 / 100);
        }
    }
}

// A large JPEG is shrunk while it is decoded, but never below twice the pixels the
// screen needs: stripes two columns wide on the screen (eight pixels of the 2560 ×
// 1920 picture, at full quality) stay two white columns and two black ones.
TEST_F(Picprep, AShrunkJpegKeepsTheDetailTheScreenShows) {
    const vips::VImage stripes = painted(2560, 1920, [](int x, int, int, int) -> uint32_t {
        return x / 8 % 2 == 0 ? 0xFFFFFF : 0x000000;
    });
    stripes.write_to_file(path("stripes.jpg").c_str(), vips::VImage::option()->set("Q", 100));
    prepare({"--passes", "0", path("stripes.jpg"), path("stripes.4pl")});
    const Bytes screen = colours_from_planes(read_file(path("stripes.4pl")));
    int white = 0, black = 0;
    for (int x = 0; x < columns; ++x) {
        (x / 2 % 2 == 0 ? white : black) +=
            count_in(screen, x / 2 % 2 == 0 ? 15 : 0, x, 0, 1, lines - 1);
    }
    EXPECT_GE(white, columns / 2 * (lines - 1) * 95 / 100);
    EXPECT_GE(black, columns / 2 * (lines - 1) * 95 / 100);
}

// Transparency over the background in linear light: half-transparent white over
// black shows about half the light (half the pixels white), not the gamma midpoint.
TEST_F(Picprep, TransparencyIsFlattenedOntoTheBackground) {
    auto halves = [](int x, int, int w, int) -> uint32_t {
        return x < w / 2 ? 0xFFFFFFFF : x < 3 * w / 4 ? 0x80FFFFFF : 0x00FFFFFF;
    };
    const vips::VImage picture = painted(640, 480, halves, true);
    const Bytes black = screen_of(picture);
    EXPECT_EQ(count_in(black, 15, 0, 0, 318, lines), 318 * lines);
    EXPECT_EQ(count_in(black, 0, 482, 0, 158, lines), 158 * lines);
    EXPECT_NEAR(mean_light(black, 322, 0, 156, lines), 0.5, 0.03);

    // 16 bits a sample, alpha included, is the same picture.
    const vips::VImage deep =
        (picture.cast(VIPS_FORMAT_USHORT) * 257)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    EXPECT_NEAR(mean_light(screen_of(deep, {}, "deep.png"), 322, 0, 156, lines), 0.5, 0.03);
    const Bytes blue = screen_of(picture, {"--background", "#0000AA"});
    EXPECT_EQ(count_in(blue, 1, 482, 0, 158, lines), 158 * lines - left_out);
    const Bytes tall = screen_of(painted(100, 480, halves, true), {"--background", "blue"});
    // 100 columns from 270: white, then half and wholly transparent over the blue.
    EXPECT_EQ(count_in(tall, 1, 0, 0, 270, lines), 270 * lines) << "the bars too";
    EXPECT_EQ(count_in(tall, 15, 272, 0, 46, lines), 46 * lines) << "the opaque part";
    EXPECT_EQ(count_in(tall, 1, 347, 0, 21, lines), 21 * lines) << "the transparent part";
}

// A grey ICC profile, made by lcms.
Bytes grey_profile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// A camera's picture stored on its side with the EXIF orientation that turns it
// upright, and a picture stored in another colour space with its profile.
TEST_F(Picprep, OrientationAndColourProfileAreApplied) {
    // Stored 600 × 300, white on the left; orientation 6 turns it a quarter clockwise:
    // upright it is 300 × 600 with white on top.
    vips::VImage sideways = painted(600, 300, [](int x, int, int w, int) -> uint32_t {
        return x < w / 2 ? 0xFFFFFF : 0x000000;
    });
    sideways = sideways.copy();
    sideways.set(VIPS_META_ORIENTATION, 6);
    const Bytes upright = screen_of(sideways, {}, "sideways.jpg");
    // 300 × 600 is 240 columns wide on the 640 × 480 screen, lines 0 to 199.
    EXPECT_EQ(count_in(upright, 15, 200 + 4, 4, 240 - 8, 92), (240 - 8) * 92);
    EXPECT_EQ(count_in(upright, 0, 200, 104, 240, 96), 240 * 96);
    EXPECT_EQ(count_in(upright, 0, 0, 0, 200, lines), 200 * lines);

    // Screen red #AA0000 stored as Display P3 values, with the P3 profile.
    const vips::VImage red =
        painted(640, 480, [](int, int, int, int) -> uint32_t { return 0xAA0000; });
    const vips::VImage p3 =
        red.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"));
    const Bytes screen = screen_of(p3, {}, "p3.png");
    EXPECT_GT(count_in(screen, 4, 0, 0, columns, lines), columns * lines * 95 / 100);
    // The same, half transparent over black: half the light, whatever path the
    // profile's conversion takes the alpha through.
    const vips::VImage half_red = painted(
        640, 480, [](int, int, int, int) -> uint32_t { return 0x80AA0000; }, true);
    const Bytes half = screen_of(
        half_red.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb")), {},
        "p3-alpha.png");
    EXPECT_NEAR(mean_light(half, 0, 0, columns, 199), mean_light(screen, 0, 0, columns, 199) / 2,
                0.005);
    vips::VImage bare = p3.copy();
    bare.remove(VIPS_META_ICC_NAME);
    const Bytes unprofiled = screen_of(bare, {}, "bare.png");
    EXPECT_LT(count_in(unprofiled, 4, 0, 0, columns, lines), columns * lines * 9 / 10)
        << "the profile matters to this picture";
    // A grey profile on a colour JPEG fits none of its colours: it is ignored, as a
    // profile lcms cannot use is, and the picture taken as sRGB.
    const Bytes grey = grey_profile();
    vips::VImage mislabelled = red.copy();
    void* blob = g_malloc(grey.size());
    std::copy(grey.begin(), grey.end(), static_cast<uint8_t*>(blob));
    mislabelled.set(
        VIPS_META_ICC_NAME, [](void* data, void*) { return g_free(data), 0; }, blob, grey.size());
    const Bytes greyed = screen_of(mislabelled, {}, "grey-profile.jpg");
    EXPECT_GT(count_in(greyed, 4, 0, 0, columns, lines), columns * lines * 95 / 100);
}

}  // namespace

namespace {

// Bad pictures: one line naming the file and why, status 1, nothing written, all
// within a time limit far above what they take (a hang or a decode of 10^10
// pixels would pass it).
TEST_F(Picprep, BadPicturesFailWithOneLine) {
    painted(640, 427, photo).write_to_file(path("whole.jpg").c_str());
    const Bytes jpeg = read_file(path("whole.jpg"));
    write_file(path("truncated.jpg"), Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3)));
    write_file(path("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    auto text_file = [&](const std::string& name, const std::string& text) {
        write_file(path(name), Bytes(text.begin(), text.end()));
    };
    // Entities that would expand to 50 × 16^6 bytes.
    std::string entities = "<!ENTITY a \"" + std::string(50, 'a') + "\">";
    for (char e = 'b'; e <= 'g'; ++e) {
        entities += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 16; ++i) {
            entities += std::string("&") + char(e - 1) + ";";
        }
        entities += "\">";
    }
    text_file("bomb.svg", "<?xml version=\"1.0\"?><!DOCTYPE svg [" + entities +
                              "]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                              "height=\"100\"><text y=\"50\">&g;</text></svg>");
    text_file("vast.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10000000\" height=\"10000000\">"
              "<circle cx=\"5000000\" cy=\"5000000\" r=\"4000000\" fill=\"#ff0\"/></svg>");
    // A PNG header of 100,000 × 100,000 pixels, its CRCs right, and 17 bytes of data.
    const Bytes vast_png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0, 0x08, 0x02, 0x00, 0x00, 0x00, 0x27,
        0x30, 0x9C, 0x9F, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60,
        0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0xB3, 0xA6,
        0xD3, 0x46, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    write_file(path("vast.png"), vast_png);
    const std::string pdf_body =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n";
    text_file("empty.pdf", pdf_body +
                               "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n"
                               "0000000052 00000 n \ntrailer<</Size 3/Root 1 0 R>>\n"
                               "startxref\n" +
                               std::to_string(pdf_body.size()) + "\n%%EOF\n");
    write_file(path("truncated.bmp"), Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0});
    write_file(path("vast.bmp"), make_bmp({100000, 100000, 8, make_palette({0xFFFFFF}), {0}}));
    BmpFile cut{64, 64, 8, make_palette({0xFFFFFF}), {4, 0, 0, 0}};  // one run, no end
    cut.compression = 1;
    write_file(path("cut-rle.bmp"), make_bmp(cut));
    ASSERT_EQ(mkdir(path("folder.jpg").c_str(), 0755), 0);

    struct Case {
        const char* name;
        const char* reason;  // what the message says, after "NAME: "
    };
    const Case cases[] = {
        {"truncated.jpg", "Premature end of"},
        {"text.txt", "not a picture in any format picprep reads"},
        {"bomb.svg", "entity"},
        {"vast.svg", "too large: 10000000 x 10000000 pixels"},
        {"vast.png", "too large: 100000 x 100000 pixels"},
        {"empty.pdf", "pages out of range"},
        {"truncated.bmp", "a truncated BMP file"},
        {"vast.bmp", "too large: 100000 x 100000 pixels (at most 67 megapixels)"},
        {"cut-rle.bmp", "a truncated BMP file"},
        {"missing.jpg", "No such file or directory"},
        {"folder.jpg", "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r =
            run_program("/usr/bin/timeout", {"60", picprep_path(), path(c.name), path("out.bmp")},
                        {format_leaks_suppressed()});
        EXPECT_EQ(r.status, 1);
        const std::string start = path(c.name) + ": ";
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.err.find("Vips"), std::string::npos) << "libvips's names of its parts";
        EXPECT_FALSE(file_exists(path("out.bmp")));
    }
}

// A name that is not printable reaches the terminal quoted, never as it is.
TEST_F(Picprep, UnprintableNamesAreQuoted) {
    struct Case {
        std::string name, shown;  // the name after the directory, as the message shows it
    };
    const Case cases[] = {
        {"new\nline.jpg", "new'$'\\n''line.jpg'"},
        {"\x1b[31mred", "'$'\\033''[31mred'"},
        {"it's\x7f", "it'\\''s'$'\\177'"},
        {"bad\xff.jpg", "bad'$'\\377''.jpg'"},
        {"ctl\a\b\t\v\f\r.jpg", "ctl'$'\\a\\b\\t\\v\\f\\r''.jpg'"},  // the shell's own escapes
        {"csi\u009b31m.jpg", "csi'$'\\302\\233''31m.jpg'"},          // a C1 control, CSI
        {"caf\xc3\xa9.jpg", ""},  // printable UTF-8 stays as it is
    };
    for (const Case& c : cases) {
        const RunResult r = picprep({path(c.name), path("out.bmp")});
        EXPECT_EQ(r.status, 1);
        const std::string shown = c.shown.empty() ? path(c.name) : "'" + dir + "/" + c.shown;
        EXPECT_EQ(r.err, shown + ": No such file or directory\n");
    }
}

}  // namespace

namespace {

// A batch: every picture to DIR/NAME.ext, a second picture of the same name and an
// output that would land on an input take the next free NAME-N, a picture that
// cannot be read gets its line while the rest are written, and the status says so.
TEST_F(Picprep, BatchNeverWritesOverItsOwnFiles) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    painted(300, 200, photo).write_to_file(path("a/photo.png").c_str());
    painted(200, 300, photo).write_to_file(path("photo.jpg").c_str());
    painted(64, 48, stripes).write_to_file(path("out/flag.png").c_str());  // inside DIR
    write_file(path("broken.png"), Bytes{0x89, 'P', 'N', 'G'});
    const Bytes flag = read_file(path("out/flag.png"));

    const RunResult r =
        picprep({"--out-dir", path("out"), "--format", "4pl", "--previews", path("a/photo.png"),
                 path("photo.jpg"), path("out/flag.png"), path("broken.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, path("broken.png").size() + 2), path("broken.png") + ": ");
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress off a terminal";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> written = list_dir(path("out"));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{"flag-2.4pl", "flag-2.png", "flag.png", "photo-2.4pl",
                                        "photo-2.png", "photo.4pl", "photo.png"}));
    EXPECT_EQ(read_file(path("out/flag.png")), flag) << "the input is untouched";
    for (const char* name : {"photo.4pl", "photo-2.4pl", "flag-2.4pl"}) {
        EXPECT_EQ(read_file(path("out/") + name).size(), plane_file_size) << name;
    }
    // The first picture keeps the plain name: the wide one, with bars above and below.
    const Bytes first = colours_from_planes(read_file(path("out/photo.4pl")));
    EXPECT_EQ(count_in(first, 0, 0, 0, columns, 10), columns * 10);
    const Rgb preview = read_png_rgb(path("out/photo.png"));
    EXPECT_TRUE(preview.pixels == monitor_picture(screen_kept_in_planes(first), 960, 720).pixels);

    // All readable: status 0, BMPs by default.
    const RunResult again = picprep({"--out-dir", path("out"), path("photo.jpg")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(file_exists(path("out/photo.bmp")));
    // A DIR that is a file: one line, no picture tried.
    const RunResult file_dir = picprep({"--out-dir", path("photo.jpg"), path("photo.jpg")});
    EXPECT_EQ(file_dir.status, 1);
    EXPECT_EQ(file_dir.err, path("photo.jpg") + ": Not a directory\n");
}

// Pictures that fail side by side in a batch each give the reason they give alone:
// libvips's one error text for the process must not lend one picture's reason to
// another or lose it.
TEST_F(Picprep, BatchFailuresGiveTheirOwnReasons) {
    painted(640, 427, photo).write_to_file(path("whole.jpg").c_str());
    const Bytes jpeg = read_file(path("whole.jpg"));
    std::vector<std::string> args = {"--passes", "0", "--out-dir", dir};
    for (int i = 1; i <= 8; ++i) {
        const std::string name = path("cut" + std::to_string(i) + ".jpg");
        write_file(name, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * size_t(i) / 12)));
        args.push_back(name);
    }
    write_file(path("text.txt"), Bytes{'n', 'o', '\n'});
    args.push_back(path("text.txt"));
    args.push_back(path("whole.jpg"));
    const RunResult batch = picprep(args);
    EXPECT_EQ(batch.status, 1);
    std::vector<std::string> lines;
    std::stringstream err(batch.err);
    for (std::string line; std::getline(err, line);) {
        lines.push_back(line + "\n");
    }
    EXPECT_EQ(lines.size(), 9u) << batch.err;
    for (size_t i = 4; i < args.size() - 1; ++i) {
        const RunResult alone = picprep({args[i], path("alone.bmp")});
        EXPECT_EQ(std::count(lines.begin(), lines.end(), alone.err), 1) << alone.err << batch.err;
    }
    EXPECT_TRUE(file_exists(path("whole.bmp")));
}

// What a program writes to a terminal: run on a pseudo-terminal that is its
// standard input, output and error; returns all it wrote, and its status.
std::string run_on_terminal(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> strings = args;
    std::vector<char*> argv = exec_list(strings);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while (child > 0 && (got = read(master, buffer, sizeof buffer)) > 0) {
        out.append(buffer, size_t(got));
    }
    close(master);
    waitpid(child, status, 0);
    return out;
}

// On a terminal a batch counts the pictures done on one line it rewrites, puts each
// failure on a line of its own, and clears the count when it ends.
TEST_F(Picprep, BatchShowsProgressOnATerminal) {
    std::vector<std::string> args = {picprep_path(), "--passes", "0", "--out-dir", dir};
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        painted(64, 48, photo).write_to_file(path(name).c_str());
        args.push_back(path(name));
    }
    args.push_back(path("missing.png"));
    int status = 0;
    const std::string shown = run_on_terminal(args, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(shown.find("picprep: 0/4"), std::string::npos) << shown;
    // The count after the third picture done, over the last count or on the line
    // after a failure, as the pictures happen to end.
    const size_t third = shown.find("picprep: 3/4");
    ASSERT_NE(third, std::string::npos) << shown;
    const std::string before = shown.substr(0, third);
    EXPECT_TRUE(before.ends_with("\r\033[K") || before.ends_with("\n")) << shown;
    EXPECT_NE(shown.find("\r\033[K" + path("missing.png") + ": No such file or directory\r\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the count is cleared";
    EXPECT_EQ(shown.find("4/4"), std::string::npos);
}

// libvips's Debian build has a module that brings in ImageMagick's library: picprep
// never opens it, or any file of ImageMagick's, even for a format only it reads, and
// opens the modules it does use only for a picture that needs one.
TEST_F(Picprep, NeverOpensImageMagick) {
    painted(64, 48, photo).write_to_file(path("p.png").c_str());
    const std::string ico = "\0\0\1\0\1\0" + std::string(16, '\0');  // an icon: ImageMagick's
    write_file(path("p.ico"), Bytes(ico.begin(), ico.end()));
    for (const char* name : {"p.png", "p.ico"}) {
        const std::string log = path("openat.log");
        run_program("/usr/bin/strace", {"-f", "-e", "trace=openat", "-o", log, picprep_path(),
                                        path(name), path("out.bmp")});
        const Bytes opened = read_file(log);
        ASSERT_FALSE(opened.empty());
        const std::string text(opened.begin(), opened.end());
        // A PNG needs none of libvips's modules; a format libvips has not built in
        // has picprep load the ones it wants.
        EXPECT_EQ(text.find("vips-heif.so") != std::string::npos, std::string(name) == "p.ico");
        EXPECT_EQ(text.find("Magick"), std::string::npos) << name;
        EXPECT_EQ(text.find("vips-magick"), std::string::npos) << name;
    }
}

// An output that cannot be written is reported with the system's reason, and a
// picture that fails leaves an earlier output as it was (and no part of a new one).
TEST_F(Picprep, WriteFailuresAreReported) {
    painted(64, 48, photo).write_to_file(path("p.png").c_str());
    ASSERT_EQ(symlink("/dev/full", path("full.bmp").c_str()), 0);
    const RunResult full = picprep({path("p.png"), path("full.bmp")});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, path("full.bmp") + ": No space left on device\n");
    const RunResult preview =
        picprep({"--preview", path("full.bmp"), path("p.png"), path("o.4pl")});
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.err, path("full.bmp") + ": No space left on device\n");
    // Past a file-size limit the write fails; the limit's signal never ends the run.
    const RunResult limited = run_program("/bin/sh",
                                          {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"",
                                           picprep_path(), path("p.png"), path("big.4pl")},
                                          {format_leaks_suppressed()});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, path("big.4pl") + ": File too large\n");

    write_file(path("kept.bmp"), Bytes{'o', 'l', 'd'});
    write_file(path("bad.png"), Bytes{0x89, 'P', 'N', 'G'});
    EXPECT_EQ(picprep({path("bad.png"), path("kept.bmp")}).status, 1);
    EXPECT_EQ(read_file(path("kept.bmp")), (Bytes{'o', 'l', 'd'}));
    std::vector<std::string> left = list_dir(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.png", "format-leaks.supp", "full.bmp",
                                              "kept.bmp", "o.4pl", "p.png"}))
        << "no temporary file is left";
}

// The command line: --help and --version on standard output, and every mistake one
// line naming it, status 1, before any picture is read.
TEST_F(Picprep, CommandLine) {
    const RunResult help = picprep({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, 7), "Usage: ");
    std::stringstream help_lines(help.out);
    for (std::string line; std::getline(help_lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    for (const char* option : {"--fit", "--dither", "--passes", "--background", "--preview-size",
                               "--out-dir", "--format", "--previews"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const RunResult version = picprep({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("picprep ") + PICSHOW_VERSION + "\n");

    painted(64, 48, photo).write_to_file(path("p.png").c_str());
    const std::string p = path("p.png");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // after "picprep: ", before " (see picprep --help)"
    };
    const Case cases[] = {
        {{}, "needs a picture and an output file"},
        {{p}, "needs a picture and an output file"},
        {{p, "a.bmp", "b.bmp"}, "one picture and one output: for more, --out-dir"},
        {{p, "out.png"}, "out.png: the output must end in .bmp or .4pl"},
        {{"--fit", "squash", p, "o.bmp"}, "unknown fit squash"},
        {{"--dither=atkinson", p, "o.bmp"}, "unknown dither method atkinson"},
        {{"--passes", "-1", p, "o.bmp"}, "not a number of passes (0 to 99): -1"},
        {{"--background", "#12345", p, "o.bmp"}, "not a colour: #12345"},
        {{"--preview-size", "1000x720", "--preview", "v.png", p, "o.bmp"},
         "not a 4:3 size: 1000x720"},
        {{"--preview-size", "3844x2883", "--preview", "v.png", p, "o.bmp"},
         "a preview larger than 3840x2880: 3844x2883"},
        {{"--format", "4pl", p, "o.bmp"}, "--format needs --out-dir"},
        {{"--previews", p, "o.bmp"}, "--previews needs --out-dir"},
        {{"--out-dir", dir}, "no picture given"},
        {{"--out-dir", dir, "--format", "png", p}, "unknown format png (bmp or 4pl)"},
        {{"--colours", "4", p, "o.bmp"}, "unknown option --colours"},
        {{p, "o.bmp", "--fit"}, "--fit needs a value"},
        {{"--help=me"}, "--help takes no value"},
        {{"--out-dir", dir, "--preview", "v.png", p},
         "--preview names one file: with --out-dir use --previews"},
    };
    for (const Case& c : cases) {
        const RunResult r = picprep(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "picprep: " + c.message + " (see picprep --help)\n");
        EXPECT_EQ(r.out, "");
    }
    // "--" ends the options: a picture named like one is read.
    write_file(path("--fit"), read_file(p));
    EXPECT_EQ(picprep({"--", path("--fit"), path("dashed.bmp")}).status, 0);
    // Neither the output nor the preview ever lands on the picture.
    const std::string bmp = path("dashed.bmp");
    const RunResult over = picprep({bmp, dir + "/./dashed.bmp"});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, dir + "/./dashed.bmp: would overwrite the picture\n");
    const RunResult preview = picprep({"--preview", p, p, path("o.bmp")});
    EXPECT_EQ(preview.status, 1);
    EXPECT_EQ(preview.err, p + ": would overwrite the picture\n");
    EXPECT_FALSE(file_exists(path("o.bmp")));
    // Nor does the preview land on the output (an earlier one here), by either name.
    write_file(path("o.bmp"), Bytes{'o', 'l', 'd'});
    for (const std::string& on_output : {path("o.bmp"), dir + "/./o.bmp"}) {
        const RunResult r = picprep({"--preview", on_output, p, path("o.bmp")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, on_output + ": would overwrite the output\n");
        EXPECT_EQ(read_file(path("o.bmp")), (Bytes{'o', 'l', 'd'}));
    }
    // Nor when the output is not there yet and the two names differ.
    const RunResult fresh = picprep({"--preview", dir + "/./new.bmp", p, path("new.bmp")});
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, dir + "/./new.bmp: would overwrite the output\n");
    EXPECT_FALSE(file_exists(path("new.bmp")));
}

}  // namespace

namespace {

// Stored 600 × 300 with its top-left quarter white: each EXIF orientation puts that
// quarter in its own corner of the upright picture, and 5 to 8 stand it on its side.
TEST_F(Picprep, EveryOrientationTurnsThePictureUpright) {
    enum Corner { top_left, top_right, bottom_right, bottom_left };
    const Corner corners[9] = {top_left, top_left,  top_right,    bottom_right, bottom_left,
                               top_left, top_right, bottom_right, bottom_left};
    const vips::VImage stored = painted(600, 300, [](int x, int y, int w, int h) -> uint32_t {
        return x < w / 2 && y < h / 2 ? 0xFFFFFF : 0x000000;
    });
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        vips::VImage picture = stored.copy();
        picture.set(VIPS_META_ORIENTATION, orientation);
        const Bytes screen = screen_of(picture, {}, "oriented.jpg");
        // Upright 2:1 is 640 × 133 lines from line 33; 1:2 is 240 columns from 200.
        const bool sideways = orientation >= 5;
        const int left = sideways ? 200 : 0, top = sideways ? 0 : 33;
        const int width = sideways ? 240 : 640, height = sideways ? 200 : 133;
        EXPECT_EQ(count_in(screen, 0, 0, 0, columns, top), columns * top) << "bar above";
        EXPECT_EQ(count_in(screen, 0, 0, 0, left, lines), left * lines) << "bar left";
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = corner == top_right || corner == bottom_right;
            const bool bottom = corner == bottom_right || corner == bottom_left;
            const int x = left + (right ? width / 2 : 0) + 4,
                      y = top + (bottom ? height / 2 : 0) + 4;
            const int w = width / 2 - 8, h = height / 2 - 8;
            EXPECT_EQ(count_in(screen, 15, x, y, w, h), corner == corners[orientation] ? w * h : 0)
                << "corner " << corner;
        }
    }
}

// A batch names each output after its picture without the last extension; a dot
// file's name is all name.
TEST_F(Picprep, BatchNamesOutputsAfterThePictures) {
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    painted(64, 48, photo).write_to_file(path("p.png").c_str());
    const Bytes png = read_file(path("p.png"));
    const std::vector<std::pair<std::string, std::string>> names = {{".photo", ".photo.4pl"},
                                                                    {"plain", "plain.4pl"},
                                                                    {"a.b.png", "a.b.4pl"},
                                                                    {".hidden.png", ".hidden.4pl"}};
    std::vector<std::string> args = {"--passes", "0", "--format", "4pl", "--out-dir", path("out")};
    std::vector<std::string> expected;
    for (const auto& [picture, output] : names) {
        write_file(path(picture), png);
        args.push_back(path(picture));
        expected.push_back(output);
    }
    prepare(args);
    std::vector<std::string> written = list_dir(path("out"));
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
}

// The search goes on while a pass keeps many changes and ends after the first that
// keeps few, within --passes: on the photo each of the first three passes gives a
// screen of its own, the fourth settles it (a pin of this photo: regenerate with
// the method's pin when the method changes on purpose), and more passes, the
// default's 16 among them, change nothing.
TEST_F(Picprep, TheSearchPassesUntilItSettles) {
    painted(900, 600, photo).write_to_file(path("photo.png").c_str());
    std::vector<Bytes> screens;
    for (const char* passes : {"1", "2", "3", "4", "16", "99"}) {
        prepare({"--passes", passes, path("photo.png"), path("p.4pl")});
        screens.push_back(read_file(path("p.4pl")));
    }
    for (size_t i = 0; i + 1 < 4; ++i) {
        EXPECT_TRUE(screens[i] != screens[i + 1]) << "pass " << i + 2 << " changes the screen";
    }
    EXPECT_TRUE(screens[4] == screens[3]) << "16 passes";
    EXPECT_TRUE(screens[5] == screens[3]) << "99 passes";
    prepare({path("photo.png"), path("default.4pl")});
    EXPECT_TRUE(read_file(path("default.4pl")) == screens[3]) << "the default";
}

// The method's screen of a small textured patch on black, pinned pixel by pixel in
// tests/picprep/method_pin.txt: a change to a constant of the diffusion, the eye
// model or the search shows here. When the method changes on purpose, regenerate it
// with PICPREP_WRITE_PIN=1 build/tests/picprep_tests
// --gtest_filter=Picprep.TheMethodsScreenIsPinned (it writes the file and fails once).
TEST_F(Picprep, TheMethodsScreenIsPinned) {
    constexpr int pin_columns = 96, pin_lines = 24;
    // 640 × 200 stretched is the screen as it is: no resampling between the pixels
    // and the method.
    const vips::VImage picture = painted(columns, lines, [](int x, int y, int, int) -> uint32_t {
        return x < 64 && y < 16 ? photo(x * 10, y * 25, columns, lines) : 0x000000;
    });
    picture.write_to_file(path("patch.png").c_str());
    // The default, and each other diffusion alone: those only --dither reaches.
    struct Pin {
        const char* file;
        std::vector<std::string> options;
    };
    const Pin pins[] = {
        {"method_pin.txt", {}},
        {"floyd_steinberg_pin.txt", {"--dither", "floyd-steinberg", "--passes", "0"}},
        {"sierra_pin.txt", {"--dither", "sierra", "--passes", "0"}},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(pin.file);
        std::vector<std::string> args = {"--fit", "stretch"};
        std::string named;
        for (const std::string& option : pin.options) {
            args.push_back(option);
            named += " " + option;
        }
        args.insert(args.end(), {path("patch.png"), path("patch.4pl")});
        prepare(args);
        const Bytes screen = colours_from_planes(read_file(path("patch.4pl")));
        std::string shown;
        for (int y = 0; y < pin_lines; ++y) {
            for (int x = 0; x < pin_columns; ++x) {
                shown += "0123456789abcdef"[screen[size_t(y) * columns + size_t(x)]];
            }
            shown += "\n";
        }
        EXPECT_EQ(count_in(screen, 0, 0, 0, columns, lines),
                  columns * lines - pin_columns * pin_lines +
                      count_in(screen, 0, 0, 0, pin_columns, pin_lines))
            << "outside the pinned part the screen is black";
        const std::string pin_file = std::string(PICSHOW_SOURCE_DIR) + "/tests/picprep/" + pin.file;
        const std::string header = "# picprep's screen of TheMethodsScreenIsPinned's patch" +
                                   (named.empty() ? "" : " (" + named.substr(1) + ")") +
                                   ": 24 lines of 96 colour numbers.\n"
                                   "# Regenerate: PICPREP_WRITE_PIN=1 build/tests/picprep_tests "
                                   "--gtest_filter=Picprep.TheMethodsScreenIsPinned\n";
        if (std::getenv("PICPREP_WRITE_PIN") != nullptr) {
            const std::string text = header + shown;
            write_file(pin_file, Bytes(text.begin(), text.end()));
            ADD_FAILURE() << "wrote " << pin_file;
            continue;
        }
        const Bytes pinned = read_file(pin_file);
        std::string expected;
        std::stringstream lines_of(std::string(pinned.begin(), pinned.end()));
        for (std::string line; std::getline(lines_of, line);) {
            expected += line.starts_with("#") ? "" : line + "\n";
        }
        EXPECT_EQ(shown, expected)
            << "the method's screen changed; if on purpose, regenerate " << pin_file;
    }
}

}  // namespace
