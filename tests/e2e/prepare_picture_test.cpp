// Preparing pictures with ImageMagick, as the README tells a newcomer to: the
// recipe's own commands, taken from the README and run as they stand, dither a
// photo-like picture made here (a JPEG, a PNG with an alpha channel) closer to it
// than the plain thresholds would; the batch recipe runs without a window or keys
// and never writes over a picture; every palette BMP ImageMagick writes by default
// shows as the picture it holds; and the bundled palettes are what their generator
// writes, each colour showing as the colour it stands for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/colours.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

constexpr int columns = 640;
constexpr int lines = 200;

// A picture of 0xRRGGBB pixels, line by line.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
};

void write_ppm(const std::string& file, const Picture& p) {
    std::string text =
        "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    Bytes bytes(text.begin(), text.end());
    for (uint32_t c : p.rgb) {
        bytes.insert(bytes.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    write_file(file, bytes);
}

// Reads a binary PPM of 8-bit samples, as ImageMagick writes one with -depth 8.
Picture read_ppm(const std::string& file) {
    const Bytes bytes = read_file(file);
    std::istringstream header(
        std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64)));
    std::string magic;
    int maximum = 0;
    Picture p;
    header >> magic >> p.width >> p.height >> maximum;
    const size_t start = size_t(header.tellg()) + 1;
    if (magic != "P6" || maximum != 255 || bytes.size() < start + size_t(p.width * p.height * 3)) {
        ADD_FAILURE() << file << " is not an 8-bit P6 PPM";
        return {};
    }
    for (size_t i = start; i + 2 < bytes.size(); i += 3) {
        p.rgb.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    }
    return p;
}

uint32_t rgb_of(double red, double green, double blue) {
    const auto component = [](double v) {
        return uint32_t(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return component(red) << 16 | component(green) << 8 | component(blue);
}

// A photo-like scene of smooth gradients and soft shapes: a sky that brightens
// towards the horizon, a sun, green hills shading into brown earth, a red-roofed
// house and its shadow. `u` and `v` run from 0 to 1 across and down.
uint32_t scene(double u, double v) {
    double red = 40 + 150 * v, green = 90 + 130 * v, blue = 200 + 40 * v;
    const double sun = std::hypot(u - 0.78, (v - 0.2) * 0.75);
    if (sun < 0.12) {
        const double glow = 1 - sun / 0.12;
        red += (255 - red) * glow;
        green += (230 - green) * glow;
        blue += (120 - blue) * glow;
    }
    const double hill = 0.55 + 0.08 * std::sin(u * 7.0) + 0.04 * std::cos(u * 17.0);
    if (v > hill) {
        const double depth = (v - hill) / (1 - hill);
        red = 60 + 110 * depth;
        green = 150 - 60 * depth + 20 * std::sin(u * 40.0);
        blue = 40 + 10 * depth;
    }
    const double shade = (u - 0.2) / 0.22;
    if (u > 0.2 && u < 0.42 && v > 0.52 && v < 0.72) {  // the walls, lit from the left
        red = 230 - 60 * shade;
        green = 220 - 60 * shade;
        blue = 190 - 50 * shade;
    } else if (v <= 0.52 && v > 0.36 + std::abs(u - 0.31) * 1.2) {  // the roof
        red = 190 - 40 * shade;
        green = 40;
        blue = 30;
    }
    return rgb_of(red, green, blue);
}

Picture make_picture(int width, int height, const std::function<uint32_t(double, double)>& f) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.rgb.push_back(f((x + 0.5) / width, (y + 0.5) / height));
        }
    }
    return p;
}

double distance(uint32_t a, uint32_t b) {
    const auto d = [&](int shift) {
        return double(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
    };
    return std::sqrt(d(16) * d(16) + d(8) * d(8) + d(0) * d(0));
}

// The shell blocks of the README's section `heading`, up to the next heading, in order.
std::vector<std::string> readme_scripts(const std::string& heading) {
    const Bytes bytes = read_file(sample_path("../README.md"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t start = text.find("\n" + heading + "\n");
    const size_t end = text.find("\n#", start + 1);
    std::vector<std::string> scripts;
    for (size_t at = text.find("```sh\n", start); at < end; at = text.find("```sh\n", at)) {
        at += 6;
        const size_t close = text.find("```\n", at);
        scripts.push_back(text.substr(at, close - at));
        at = close;
    }
    return scripts;
}

RunResult convert(const std::vector<std::string>& args) {
    return run_program("/bin/sh", [&] {
        std::vector<std::string> all = {"-c", "exec convert \"$@\"", "convert"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }());
}

class PreparePicture : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(convert({"-version"}).status, 0)
            << "ImageMagick's convert is needed (Debian's imagemagick)";
        ASSERT_EQ(symlink(sample_path("").c_str(), path("samples").c_str()), 0);
    }

    // Runs `script` with /bin/sh in the test's directory, where samples/ stands for the
    // source tree's and `picshow` is the one just built.
    RunResult run_script(const std::string& script, std::vector<Env> env = {}) {
        const std::string bin = picshow_path().substr(0, picshow_path().rfind('/'));
        env.push_back({"PATH", bin + ":" + std::getenv("PATH")});
        return run_program("/bin/sh", {"-c", "cd \"$0\" && " + script, dir}, env);
    }

    // A JPEG of the scene, as a camera would leave it, or a PNG with an alpha channel
    // (opaque all over), as many programs save one.
    void make_photo(const std::string& name, bool mirrored) {
        write_ppm(path("scene.ppm"), make_picture(800, 600, [&](double u, double v) {
                      return scene(mirrored ? 1 - u : u, v);
                  }));
        const bool png = name.ends_with(".png");
        ASSERT_EQ(convert({path("scene.ppm"), "-quality", "90", "-alpha", png ? "set" : "off",
                           "-define", "png:color-type=6", path(name)})
                      .status,
                  0);
    }
};

// The bits per pixel and the compression of a BMP file (none in the 12-byte header).
void bmp_format(const Bytes& file, int* depth, int* compression) {
    const bool short_header = file[14] == 12;
    *depth = file[short_header ? 24 : 28];
    *compression = short_header ? 0 : file[30];
}

constexpr const char* imagemagick_section = "### With ImageMagick";

// The recipe as the README gives it, on a JPEG and on a PNG with an alpha channel
// (which without the flattening would come out as a 24-bit file): a 4-bit bitmap that
// picshow shows, closer to the photo than the plain thresholds would be.
TEST_F(PreparePicture, TheRecipeDithersCloserThanThePlainThresholds) {
    const std::vector<std::string> scripts = readme_scripts(imagemagick_section);
    ASSERT_EQ(scripts.size(), 2u);
    for (const std::string photo : {"photo.jpg", "photo.png"}) {
        SCOPED_TRACE(photo);
        make_photo(photo, false);
        std::string script = scripts[0];
        for (size_t at = script.find("photo.jpg"); at != std::string::npos;
             at = script.find("photo.jpg", at + photo.size())) {
            script.replace(at, 9, photo);
        }
        const RunResult r = run_script(script, {{"PC1512_SCREENSHOT", path("shot.png")}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
        int depth = 0, compression = 0;
        bmp_format(read_file(path("photo.bmp")), &depth, &compression);
        EXPECT_EQ(depth, 4);
        EXPECT_EQ(compression, 0);
        const Screenshot shot = read_screenshot(path("shot.png"));
        ASSERT_TRUE(shot.ok);

        // The photo is 4:3: fitted at its shape it fills the screen.
        ASSERT_EQ(convert({path(photo), "-alpha", "off", "-resize", "640x200!", "-depth", "8",
                           path("ref.ppm")})
                      .status,
                  0);
        const Picture source = read_ppm(path("ref.ppm"));
        ASSERT_EQ(source.rgb.size(), size_t(columns * lines));
        double recipe = 0;
        double plain = 0;
        for (size_t i = 0; i < source.rgb.size(); ++i) {
            recipe += distance(shot.palette[shot.pixels[i]], source.rgb[i]);
            plain +=
                distance(shot.palette[size_t(threshold_colour(source.rgb[i], 8))], source.rgb[i]);
        }
        recipe /= double(source.rgb.size());
        plain /= double(source.rgb.size());
        std::printf("mean colour distance: recipe %.1f, plain thresholds %.1f\n", recipe, plain);
        EXPECT_LT(recipe, plain);
    }
}

// The batch loop over JPEGs and PNGs, among them a PNG named as the old loop named
// its screenshots (left.png beside left.jpg): every picture gets its bitmap, plane
// image file and screenshot in pc1512/, no window and no key is needed, no picture is
// touched, and a second run takes only the pictures again.
TEST_F(PreparePicture, TheBatchRecipeNeedsNoWindowAndCannotOverwriteAPicture) {
    const std::vector<std::string> scripts = readme_scripts(imagemagick_section);
    ASSERT_EQ(scripts.size(), 2u);
    make_photo("left.jpg", false);
    make_photo("right.jpg", true);
    make_photo("left.png", true);
    const Bytes pictures[] = {read_file(path("left.jpg")), read_file(path("right.jpg")),
                              read_file(path("left.png"))};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // A desktop that the batch must not try to open a window on.
        const RunResult r = run_script(scripts[1], {{"DISPLAY", ":999"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Done.\nDone.\nDone.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(path("left.jpg")) == pictures[0]);
        EXPECT_TRUE(read_file(path("right.jpg")) == pictures[1]);
        EXPECT_TRUE(read_file(path("left.png")) == pictures[2]);
        for (const char* name : {"left.jpg", "right.jpg", "left.png"}) {
            SCOPED_TRACE(name);
            const std::string out = path(std::string("pc1512/") + name);
            const Screenshot shot = read_screenshot(out + ".png");
            ASSERT_TRUE(shot.ok);
            EXPECT_TRUE(colours_from_planes(read_file(out + ".4pl")) ==
                        screen_kept_in_planes(shot.pixels));
        }
        EXPECT_EQ(access(path("pc1512/pc1512").c_str(), F_OK), -1);
    }
}

// Each is written with -type Palette, as a user asks for a palette BMP: a photo-like
// picture of many colours, which ImageMagick reduces to 256 and writes as RLE8, and
// a picture of 12 colours, which it writes with 4 bits. What the file holds is what
// ImageMagick reads back from it.
TEST_F(PreparePicture, EveryPaletteBmpImageMagickWritesShowsWhatItHolds) {
    const Picture photo = make_picture(columns, lines, scene);
    Picture few = make_picture(columns, lines, [](double u, double v) {
        const uint32_t colours[] = {0x000000, 0x2040C0, 0x20C040, 0x8A8A8A, 0xC0C0C0, 0xC8C8C8,
                                    0x808000, 0xFF8020, 0x7F7FFF, 0xAA5500, 0xFFFFFF, 0xC12040};
        return colours[(int(u * 24) + int(v * 10)) % 12];
    });
    int run_length_encoded = 0;
    for (const auto& [name, picture] : {std::pair{"photo", photo}, std::pair{"12 colours", few}}) {
        write_ppm(path("picture.ppm"), picture);
        for (const std::string format : {"BMP3:", "BMP2:", ""}) {
            SCOPED_TRACE(std::string(name) + ", " + (format.empty() ? "plain .bmp" : format));
            ASSERT_EQ(
                convert({path("picture.ppm"), "-type", "Palette", format + path("in.bmp")}).status,
                0);
            ASSERT_EQ(convert({path("in.bmp"), "-depth", "8", path("held.ppm")}).status, 0);
            const Picture held = read_ppm(path("held.ppm"));
            ASSERT_EQ(held.rgb.size(), size_t(columns * lines));
            int depth = 0, compression = 0;
            bmp_format(read_file(path("in.bmp")), &depth, &compression);
            run_length_encoded += compression != 0;
            const RunResult r = run_program(picshow_path(), {path("in.bmp")},
                                            {{"PC1512_SCREENSHOT", path("shot.png")}});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "Done.\n");
            const Screenshot shot = read_screenshot(path("shot.png"));
            ASSERT_TRUE(shot.ok);
            for (size_t i = 0; i < held.rgb.size(); ++i) {
                if (shot.pixels[i] != threshold_colour(held.rgb[i], depth)) {
                    ADD_FAILURE() << depth << "-bit, compression " << compression << ": pixel ("
                                  << i % columns << ", " << i / columns << ") shows "
                                  << int(shot.pixels[i]) << ", expected "
                                  << threshold_colour(held.rgb[i], depth);
                    break;
                }
            }
        }
    }
    EXPECT_GT(run_length_encoded, 0) << "ImageMagick's RLE8 default was not met";
}

// The palettes as committed are what make_palettes writes; the GIMP palette names
// each file colour's screen colour, and a bitmap of those colours, at 4 and at 8
// bits, shows exactly them: the fifteen reachable colours.
TEST_F(PreparePicture, ThePalettesHoldTheFileColourOfEachReachableColour) {
    const RunResult made =
        run_program(make_palettes_path(), {path("p.gpl"), path("p.png"), path("m.png")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(read_file(path("p.gpl")) == read_file(sample_path("pc1512.gpl")))
        << "rebuild samples/pc1512.gpl with make_palettes";
    EXPECT_TRUE(read_file(path("p.png")) == read_file(sample_path("pc1512.png")))
        << "rebuild samples/pc1512.png with make_palettes";
    EXPECT_TRUE(read_file(path("m.png")) == read_file(sample_path("pc1512-monitor.png")))
        << "rebuild samples/pc1512-monitor.png with make_palettes";

    const Bytes gpl = read_file(sample_path("pc1512.gpl"));
    std::istringstream text(std::string(gpl.begin(), gpl.end()));
    std::vector<uint32_t> file_colours;
    std::vector<int> shown;
    for (std::string line; std::getline(text, line);) {
        int red = 0, green = 0, blue = 0, colour = 0;
        if (std::sscanf(line.c_str(), "%d %d %d %d", &red, &green, &blue, &colour) == 4) {
            file_colours.push_back(uint32_t(red << 16 | green << 8 | blue));
            shown.push_back(colour);
        }
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}));
    // The PNG for -remap holds the same colours, the monitor's palette the colours they
    // show as.
    ASSERT_EQ(convert({sample_path("pc1512.png"), "-depth", "8", path("p.ppm")}).status, 0);
    EXPECT_EQ(read_ppm(path("p.ppm")).rgb, file_colours);
    ASSERT_EQ(convert({sample_path("pc1512-monitor.png"), "-depth", "8", path("m.ppm")}).status, 0);
    std::vector<uint32_t> monitor_colours;
    for (int colour : shown) {
        monitor_colours.push_back(rgbi[colour]);
    }
    EXPECT_EQ(read_ppm(path("m.ppm")).rgb, monitor_colours);

    for (uint16_t depth : {4, 8}) {
        SCOPED_TRACE(depth);
        BmpFile bmp;
        bmp.width = 8 * int32_t(shown.size());
        bmp.height = 1;
        bmp.depth = depth;
        bmp.palette = make_palette(file_colours);
        bmp.pixels = pack_rows(depth, bmp.width, 1, [](int32_t x, int32_t) { return x / 8; });
        write_file(path("in.bmp"), make_bmp(bmp));
        const RunResult r = run_program(picshow_path(), {path("in.bmp")},
                                        {{"PC1512_SCREENSHOT", path("shot.png")}});
        ASSERT_EQ(r.status, 0) << r.err;
        const Screenshot shot = read_screenshot(path("shot.png"));
        ASSERT_TRUE(shot.ok);
        for (size_t x = 0; x < size_t(bmp.width); ++x) {
            EXPECT_EQ(shot.pixels[x], shown[x / 8]) << "column " << x;
        }
    }
}

}  // namespace
