// Both programs run as a user would against faults of the system around them: pipes,
// FIFOs and block devices in place of files, standard input closed or at its end at the key wait,
// and what can go wrong around the two files they write (picshow's plane image
// export and the monitor's screenshot at scrshow's key wait): limits, full and closed
// directories, signals in the middle, links and files planted by another user, and
// names at the length limits. Each case checks the message, the status and every
// file left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/mirror.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/shadow_memory.h"
#include "tests/support/temp_dir_test.h"

namespace {

// A shell that sets a file-size limit far below a plane image file or a screenshot
// (in blocks of 512 or 1024 bytes, as the shell counts them), then runs the program.
const char* const file_limit_script = "ulimit -f 16 && exec \"$0\" \"$@\"";
// A shell that runs the program with standard input closed.
const char* const closed_stdin_script = "exec \"$0\" \"$@\" <&-";
// A shell that runs the program with standard output in the file its first argument
// names.
const char* const output_to_file_script = "out=$1; shift; exec \"$0\" \"$@\" >\"$out\"";
// The same with no file-size left for standard output.
const char* const output_at_limit_script =
    "ulimit -f 0 && out=$1; shift; exec \"$0\" \"$@\" >\"$out\"";
// A shell that goes to the directory of its first argument and limits the address
// space to its second (KiB), then runs the program with the rest.
const char* const memory_limit_script =
    "cd \"$1\" && ulimit -v \"$2\" && shift 2 && exec \"$0\" \"$@\"";

Bytes small_bitmap() {
    return make_packed_bmp(8, 16, 2, {0x000000, 0xFFFFFF},
                           [](int32_t x, int32_t y) { return (x + y) % 2; });
}

// Opens the FIFO for writing (which waits for the program to open it for reading),
// writes `bytes` and closes it. A reader that stops early only makes the write fail.
std::thread feed_fifo(const std::string& fifo, Bytes bytes) {
    return std::thread([fifo, bytes = std::move(bytes)] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            write_and_close(fd, bytes);
        }
    });
}

class Faults : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_file(path("in.bmp"), small_bitmap());
    }
};

// The same limit does not touch a run that writes nothing, nor one whose export is
// a device: picshow without an export and scrshow run to the end.
TEST_F(Faults, TheFileSizeLimitOnlyStopsTheExport) {
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    const RunResult show =
        run_program("/bin/sh", {"-c", file_limit_script, picshow_path(), path("in.bmp")});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "Done.\n");
    EXPECT_EQ(show.err, "");
    const RunResult to_device = run_program(
        "/bin/sh", {"-c", file_limit_script, picshow_path(), path("in.bmp"), "/dev/null"});
    EXPECT_EQ(to_device.status, 0);
    EXPECT_EQ(to_device.out, "Done.\n");
    EXPECT_EQ(to_device.err, "");
    const RunResult load =
        run_program("/bin/sh", {"-c", file_limit_script, scrshow_path(), path("planes.4pl")});
    EXPECT_EQ(load.status, 0);
    EXPECT_EQ(load.err, "");
}

// The longest name a directory allows can be exported to, new or replaced, although
// the temporary file written first beside it cannot carry that whole name.
TEST_F(Faults, ExportToTheLongestFileName) {
    const std::string name = std::string(251, 'p') + ".4pl";
    for (const char* round : {"new file", "earlier file"}) {
        SCOPED_TRACE(round);
        const RunResult r = run_program(picshow_path(), {path("in.bmp"), path(name)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Done.\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.bmp", name}));
        EXPECT_EQ(read_file(path(name)).size(), plane_file_size);
    }
}

// What a run of picshow put on the screen and in its export, with its output.
struct Shown {
    RunResult run;
    Screenshot screen;
    Bytes exported;
};

// Bitmaps of every kind a pipe must carry: each depth, rows above the screen and
// past its right edge (passed over by reading), top-down rows, a file that ends in a
// row, run-length encoded rows, a larger information header and a colour table partly skipped, and
// pixel data that starts inside the colour table or back inside the headers.
std::vector<std::pair<const char*, Bytes>> forward_read_bitmaps() {
    const auto picture = [](int32_t x, int32_t y) { return (x / 3 + y * 5) % 16; };
    std::vector<uint32_t> rgb;
    for (uint32_t i = 0; i < 16; ++i) {
        rgb.push_back((i & 4 ? 0xC10000 : 0x400000) | (i & 2 ? 0xC100 : 0) | (i & 1 ? 0xC1 : 0) |
                      (i & 8 ? 0x3E3E3E : 0));
    }
    std::vector<std::pair<const char*, Bytes>> bitmaps = {
        {"1-bit", make_packed_bmp(1, 100, 30, {0, 0xFFFFFF},
                                  [](int32_t x, int32_t y) { return (x + y) % 3 == 0; })},
        {"4-bit", make_packed_bmp(4, 33, 20, rgb, picture)},
        {"8-bit, larger than the screen", make_packed_bmp(8, 700, 260, rgb, picture)},
    };
    BmpFile top_down;
    top_down.width = 700;
    top_down.height = -230;
    top_down.palette = make_palette(rgb);
    const Bytes bottom_up = pack_rows(8, 700, 230, picture);
    for (int32_t row = 229; row >= 0; --row) {
        top_down.pixels.insert(top_down.pixels.end(), bottom_up.begin() + row * 700,
                               bottom_up.begin() + (row + 1) * 700);
    }
    bitmaps.push_back({"top-down, larger than the screen", make_bmp(top_down)});
    Bytes truncated = make_packed_bmp(8, 640, 200, rgb, picture);
    truncated.resize(truncated.size() / 2 + 333);
    bitmaps.push_back({"cut short in a row", truncated});
    for (uint16_t depth : {8, 4}) {
        BmpFile rle;
        rle.width = 50;
        rle.height = 230;
        rle.depth = depth;
        rle.compression = depth == 8 ? 1 : 2;
        rle.palette = make_palette(rgb);
        rle.pixels = encode_rle(depth, 50, 230, picture);
        bitmaps.push_back({depth == 8 ? "RLE8" : "RLE4", make_bmp(rle)});
    }
    BmpFile skipping;
    skipping.width = 16;
    skipping.height = 4;
    skipping.info_size = 108;
    skipping.palette = make_palette(rgb);
    skipping.palette.resize(1124, 0x55);  // 100 bytes past the 256 entries are skipped
    skipping.pixels = pack_rows(8, 16, 4, picture);
    bitmaps.push_back({"108-byte information header, bytes after the table", make_bmp(skipping)});
    for (int64_t offset : {54 + 40, 10}) {
        BmpFile inside;
        inside.width = 16;
        inside.height = 4;
        inside.palette = make_palette(rgb);
        inside.pixels = pack_rows(8, 16, 4, picture);
        inside.pixel_offset = offset;
        bitmaps.push_back(
            {offset == 10 ? "pixel offset inside the header" : "pixel offset inside the table",
             make_bmp(inside)});
    }
    return bitmaps;
}

// Drawing reads a pipe forward: a skip reads and drops the bytes, rows come in the
// order the file holds them. From a FIFO and from standard input every kind of
// bitmap shows and exports exactly what the same bytes do from a file.
TEST_F(Faults, ABitmapFromAPipeOrAFifoShowsAsFromAFile) {
    const std::string fifo = path("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto run = [&](const std::string& name, const Bytes& bitmap, const char* how) {
        const std::string shot = path(std::string(how) + ".png");
        const std::string exported = path(std::string(how) + ".4pl");
        std::thread writer;
        if (name == fifo) {
            writer = feed_fifo(fifo, bitmap);
        }
        const std::string input =
            name == "/dev/stdin" ? std::string(bitmap.begin(), bitmap.end()) : "";
        Shown shown;
        shown.run =
            run_program(picshow_path(), {name, exported}, {{"PC1512_SCREENSHOT", shot}}, input);
        if (writer.joinable()) {
            writer.join();
        }
        shown.screen = read_screenshot(shot);
        shown.exported = read_file(exported);
        return shown;
    };
    for (const auto& [name, bitmap] : forward_read_bitmaps()) {
        SCOPED_TRACE(name);
        write_file(path("in.bmp"), bitmap);
        const Shown from_file = run(path("in.bmp"), bitmap, "file");
        ASSERT_EQ(from_file.run.status, 0) << from_file.run.err;
        ASSERT_TRUE(from_file.screen.ok);
        for (const std::string& source : {fifo, std::string("/dev/stdin")}) {
            SCOPED_TRACE(source);
            const Shown piped = run(source, bitmap, "piped");
            EXPECT_EQ(piped.run.status, 0);
            EXPECT_EQ(piped.run.out, "Done.\n");
            EXPECT_EQ(piped.run.err, "");
            ASSERT_TRUE(piped.screen.ok);
            EXPECT_EQ(piped.screen.pixels, from_file.screen.pixels);
            EXPECT_EQ(piped.exported, from_file.exported);
        }
    }
}

// A pipe keeps one row at a time: a 21 MB bitmap, its rows above the screen passed
// over, draws and exports under a 16 MiB address space limit what the file gives.
TEST_F(Faults, AHugeBitmapThroughAPipeKeepsOneRow) {
#ifdef PROGRAMS_RESERVE_SHADOW_MEMORY
    GTEST_SKIP() << "built with AddressSanitizer, which cannot run under a memory limit";
#endif
    const Bytes bitmap = make_packed_bmp(8, 640, 32768, {0x000000, 0xFFFFFF, 0x0000FF},
                                         [](int32_t x, int32_t y) { return (x + y / 3) % 3; });
    write_file(path("in.bmp"), bitmap);
    const RunResult from_file = run_program(picshow_path(), {path("in.bmp"), path("file.4pl")});
    ASSERT_EQ(from_file.status, 0);
    const RunResult piped = run_program(
        "/bin/sh",
        {"-c", memory_limit_script, picshow_path(), dir, "16384", "/dev/stdin", path("piped.4pl")},
        {}, std::string(bitmap.begin(), bitmap.end()));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "Done.\n");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(read_file(path("piped.4pl")), read_file(path("file.4pl")));
}

// A block device has no size in its status: rows past its end show colour 0, as
// the same bytes do in a file, where a seek past the end would fail.
TEST_F(Faults, RowsPastTheEndOfABlockDeviceAreColour0) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: no loop device can be set up";
    }
    // 640 x 200 at 8 bits, cut at 64 KiB: line 99 is cut short, lines 0 to 98 lie past
    // the end.
    Bytes bitmap = make_packed_bmp(8, 640, 200, {0x000000, 0xFFFFFF, 0xFF0000},
                                   [](int32_t x, int32_t y) { return (x + y) % 3; });
    bitmap.resize(65536);
    write_file(path("in.bmp"), bitmap);
    const RunResult attach =
        run_program("/bin/sh", {"-c", "losetup --find --show \"$0\" 2>/dev/null", path("in.bmp")});
    if (attach.status != 0 || attach.out.empty()) {
        GTEST_SKIP() << "no loop device support here";
    }
    const std::string device = attach.out.substr(0, attach.out.find('\n'));
    const RunResult from_device = run_program(picshow_path(), {device, path("device.4pl")},
                                              {{"PC1512_SCREENSHOT", path("device.png")}});
    run_program("/usr/sbin/losetup", {"-d", device});
    const RunResult from_file = run_program(picshow_path(), {path("in.bmp"), path("file.4pl")},
                                            {{"PC1512_SCREENSHOT", path("file.png")}});
    EXPECT_EQ(from_device.status, 0);
    EXPECT_EQ(from_device.err, "");
    EXPECT_EQ(from_file.status, 0);
    const Screenshot shot = read_screenshot(path("device.png"));
    ASSERT_TRUE(shot.ok);
    EXPECT_EQ(shot.pixels, read_screenshot(path("file.png")).pixels);
    EXPECT_EQ(read_file(path("device.4pl")), read_file(path("file.4pl")));
}

// scrshow reads its file straight through, so a FIFO or a pipe on standard input
// loads what it holds; one that closes early loads exactly as a regular file of the
// same short length does.
TEST_F(Faults, ScrshowLoadsAFifoOrAPipeLikeAFile) {
    const std::string fifo = path("planes.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (size_t size : {plane_file_size, size_t(20000), size_t(0)}) {
        SCOPED_TRACE(size);
        const Bytes planes = varied_planes(size);
        write_file(path("planes.4pl"), planes);
        const RunResult from_file = run_program(scrshow_path(), {path("planes.4pl")},
                                                {{"PC1512_SCREENSHOT", path("file.png")}});
        for (const std::string& source : {fifo, std::string("/dev/stdin")}) {
            SCOPED_TRACE(source);
            std::thread writer;
            if (source == fifo) {
                writer = feed_fifo(fifo, planes);
            }
            const RunResult piped =
                run_program(scrshow_path(), {source}, {{"PC1512_SCREENSHOT", path("piped.png")}},
                            source == fifo ? "" : std::string(planes.begin(), planes.end()));
            if (writer.joinable()) {
                writer.join();
            }
            EXPECT_EQ(piped.status, 0);
            EXPECT_EQ(piped.err, "");
            const Screenshot shot = read_screenshot(path("piped.png"));
            ASSERT_TRUE(shot.ok);
            EXPECT_EQ(shot.pixels, read_screenshot(path("file.png")).pixels);
            if (size == plane_file_size) {
                EXPECT_EQ(shot.pixels, colours_from_planes(planes));
            }
        }
    }
}

// With standard input at its end or closed, the key wait ends at once and the run
// finishes normally: the mode is restored and "Done." follows.
TEST_F(Faults, KeyWaitEndsWhenStandardInputHasNoKey) {
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    struct Case {
        const char* name;
        std::string program;
        std::string file;
        std::string out;
    };
    const Case cases[] = {
        {"picshow", picshow_path(), path("in.bmp"), "Done.\n"},
        {"scrshow", scrshow_path(), path("planes.4pl"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult at_end = run_program(c.program, {c.file});
        EXPECT_EQ(at_end.status, 0);
        EXPECT_EQ(at_end.out, c.out);
        EXPECT_EQ(at_end.err, "");
        const RunResult closed =
            run_program("/bin/sh", {"-c", closed_stdin_script, c.program, c.file});
        EXPECT_EQ(closed.status, 0);
        EXPECT_EQ(closed.out, c.out);
        EXPECT_EQ(closed.err, "");
    }
}

// Standard output closed or on a full device: what picshow prints cannot be
// written, and that is reported with the system's reason and status 1, not taken
// for success. scrshow prints nothing, so it has nothing to report.
TEST_F(Faults, OutputThatCannotBeWrittenIsAWriteError) {
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    struct Case {
        const char* name;
        const char* script;
        std::string program;
        std::string file;
        int status;
        std::string err;
    };
    const char* const closed = "exec \"$0\" \"$@\" >&-";
    const char* const full = "exec \"$0\" \"$@\" >/dev/full";
    const Case cases[] = {
        {"picshow, closed", closed, picshow_path(), path("in.bmp"), 1,
         "write error: Bad file descriptor\n"},
        {"picshow, full", full, picshow_path(), path("in.bmp"), 1,
         "write error: No space left on device\n"},
        {"scrshow, closed", closed, scrshow_path(), path("planes.4pl"), 0, ""},
        {"scrshow, full", full, scrshow_path(), path("planes.4pl"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_program("/bin/sh", {"-c", c.script, c.program, c.file});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// Standard output in a file past the file-size limit: a write to it fails as on a
// full device, with or without an export, and for --help too; the limit is never
// the signal that would end the run with status 153.
TEST_F(Faults, StandardOutputPastTheFileSizeLimitIsAWriteError) {
    const std::vector<std::vector<std::string>> runs = {
        {path("in.bmp")}, {path("in.bmp"), "/dev/null"}, {"--help"}};
    for (const std::vector<std::string>& files : runs) {
        SCOPED_TRACE(files.back());
        std::vector<std::string> args = {"-c", output_at_limit_script, picshow_path(),
                                         path("out.txt")};
        args.insert(args.end(), files.begin(), files.end());
        const RunResult r = run_program("/bin/sh", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "write error: File too large\n");
        EXPECT_EQ(read_file(path("out.txt")).size(), 0u);
    }
}

// The screenshot the machine takes at the key wait never lands on the file being
// shown or the plane image file being exported: by any path to it, or, for an
// export yet to be made, the same place spelled another way. The run is refused
// before the mode switch and every file stays as it was.
TEST_F(Faults, TheScreenshotNeverOverwritesTheInputOrTheExport) {
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    ASSERT_EQ(link(path("in.bmp").c_str(), path("hard.bmp").c_str()), 0);
    ASSERT_EQ(symlink("planes.4pl", path("planes.link").c_str()), 0);
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string screenshot;
        std::string err;
    };
    const Case cases[] = {
        {"picshow, the bitmap",
         picshow_path(),
         {path("in.bmp")},
         path("in.bmp"),
         path("in.bmp") + ": would overwrite the bitmap\n"},
        {"picshow, a hard link to the bitmap",
         picshow_path(),
         {path("in.bmp"), path("o.4pl")},
         path("hard.bmp"),
         path("hard.bmp") + ": would overwrite the bitmap\n"},
        {"scrshow, a link to its file",
         scrshow_path(),
         {path("planes.4pl")},
         path("planes.link"),
         path("planes.link") + ": would overwrite the plane image file\n"},
        {"picshow, the export to be made",
         picshow_path(),
         {path("in.bmp"), path("o.4pl")},
         dir + "/./o.4pl",
         dir + "/./o.4pl: would overwrite the plane image file\n"},
        {"picshow, an earlier export",
         picshow_path(),
         {path("in.bmp"), path("planes.4pl")},
         path("planes.link"),
         path("planes.link") + ": would overwrite the plane image file\n"},
    };
    const Bytes bitmap = read_file(path("in.bmp"));
    const Bytes planes = read_file(path("planes.4pl"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_program(c.program, c.args, {{"PC1512_SCREENSHOT", c.screenshot}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(path("in.bmp")), bitmap);
        EXPECT_EQ(read_file(path("planes.4pl")), planes);
        EXPECT_EQ(list_dir(dir),
                  (std::vector<std::string>{"hard.bmp", "in.bmp", "planes.4pl", "planes.link"}));
    }
}

// The same folder through another mount (bindfs where FUSE can mount; a copy with the
// file's time stands in for one everywhere) shows the bitmap or the plane image file
// with another device and inode: by its size, time and bytes it is still that file,
// which neither the export nor the screenshot writes over. A copy of another time is
// a file like any other.
TEST_F(Faults, TheInputThroughAnotherMountIsNeverWrittenOver) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    write_file(path("a/in.bmp"), small_bitmap());
    write_file(path("a/planes.4pl"), varied_planes(plane_file_size));
    copy_with_time(path("a/in.bmp"), path("a/copy.bmp"));
    copy_with_time(path("a/planes.4pl"), path("a/copy.4pl"));
    const MirrorMount mount(path("a"), path("mirror"));
    std::vector<std::string> mirrors = {"copy"};
    if (mount.mounted) {
        mirrors.push_back("mirror");
    }
    const Bytes bitmap = small_bitmap();
    for (const std::string& mirror : mirrors) {
        SCOPED_TRACE(mirror);
        const std::string bmp = mirror == "copy" ? path("a/copy.bmp") : path("mirror/in.bmp");
        const std::string planes =
            mirror == "copy" ? path("a/copy.4pl") : path("mirror/planes.4pl");
        const RunResult exported = run_program(picshow_path(), {path("a/in.bmp"), bmp});
        EXPECT_EQ(exported.status, 1);
        EXPECT_EQ(exported.err, bmp + ": would overwrite the bitmap\n");
        const RunResult shot =
            run_program(picshow_path(), {path("a/in.bmp")}, {{"PC1512_SCREENSHOT", bmp}});
        EXPECT_EQ(shot.status, 1);
        EXPECT_EQ(shot.err, bmp + ": would overwrite the bitmap\n");
        const RunResult loaded =
            run_program(scrshow_path(), {path("a/planes.4pl")}, {{"PC1512_SCREENSHOT", planes}});
        EXPECT_EQ(loaded.status, 1);
        EXPECT_EQ(loaded.err, planes + ": would overwrite the plane image file\n");
        EXPECT_EQ(read_file(bmp), bitmap);
        EXPECT_EQ(read_file(planes), read_file(path("a/planes.4pl")));
    }
    struct stat status {};
    ASSERT_EQ(stat(path("a/copy.bmp").c_str(), &status), 0);
    const timespec earlier[2] = {{status.st_mtim.tv_sec - 10, 0}, {status.st_mtim.tv_sec - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a/copy.bmp").c_str(), earlier, 0), 0);
    const RunResult other = run_program(picshow_path(), {path("a/in.bmp"), path("a/copy.bmp")});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(read_file(path("a/copy.bmp")).size(), plane_file_size);
}

// picshow writes "Done." to standard output after the export and the screenshot, so
// neither may be written into the file standard output writes to, which "Done."
// would overwrite: refused before the mode switch, with the file left empty. Into a
// pipe the bytes arrive in order and stay welcome; scrshow writes nothing there.
TEST_F(Faults, NothingIsWrittenIntoStandardOutputsFile) {
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    struct Case {
        const char* name;
        std::string target;  // the export, or with `screenshot` the screenshot
        bool screenshot;
    };
    const Case cases[] = {
        {"export to /dev/stdout", "/dev/stdout", false},
        {"export to the file itself", path("out"), false},
        {"screenshot to /dev/stdout", "/dev/stdout", true},
        {"screenshot to the file itself", path("out"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path("out").c_str());
        std::vector<std::string> args = {"-c", output_to_file_script, picshow_path(), path("out"),
                                         path("in.bmp")};
        std::vector<Env> env;
        if (c.screenshot) {
            env.push_back({"PC1512_SCREENSHOT", c.target});
        } else {
            args.push_back(c.target);
        }
        const RunResult r = run_program("/bin/sh", args, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.target + ": would overwrite standard output\n");
        EXPECT_EQ(read_file(path("out")).size(), 0u);
    }
    // The kernel's own link to the pipe has no name to follow: the kernel reaches it.
    for (const char* pipe : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(pipe);
        const RunResult piped = run_program(picshow_path(), {path("in.bmp"), pipe});
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        ASSERT_EQ(piped.out.size(), plane_file_size + 6);
        EXPECT_EQ(piped.out.substr(plane_file_size), "Done.\n");
    }
    const RunResult shown = run_program(
        "/bin/sh",
        {"-c", output_to_file_script, scrshow_path(), path("shot.png"), path("planes.4pl")},
        {{"PC1512_SCREENSHOT", "/dev/stdout"}});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_TRUE(read_screenshot(path("shot.png")).ok);
}

// Limits on the address space from where the libraries cannot even be loaded (the
// dynamic loader's own failure, status 127, before the program runs) to where the
// whole run fits: each run in between meets its first failing allocation somewhere
// else, and each ends either normally or with "Out of memory" and status 1, never
// with an abort, and never leaves a partial export or a temporary file behind.
TEST_F(Faults, EveryFailedAllocationIsOutOfMemory) {
#ifdef PROGRAMS_RESERVE_SHADOW_MEMORY
    GTEST_SKIP() << "built with AddressSanitizer, which cannot run under a memory limit";
#endif
    write_file(path("planes.4pl"), varied_planes(plane_file_size));
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> files;
        std::string out;
        std::vector<Env> env;
    };
    // With short names the first allocation on the heap is the stream's, not the
    // window title's. A screenshot maps libpng and zlib, which a limit can refuse.
    const Case cases[] = {
        {"picshow", picshow_path(), {path("in.bmp"), path("out.4pl")}, "Done.\n", {}},
        {"scrshow", scrshow_path(), {path("planes.4pl")}, "", {}},
        {"picshow, short names", picshow_path(), {"in.bmp", "out.4pl"}, "Done.\n", {}},
        {"scrshow, short name", scrshow_path(), {"planes.4pl"}, "", {}},
        {"scrshow, screenshot",
         scrshow_path(),
         {"planes.4pl"},
         "",
         {{"PC1512_SCREENSHOT", "shot.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int out_of_memory = 0;
        int finished = 0;
        for (int limit = 2000; limit <= 6400; limit += 16) {
            SCOPED_TRACE(limit);
            unlink(path("out.4pl").c_str());
            unlink(path("shot.png").c_str());
            std::vector<std::string> args = {"-c", memory_limit_script, c.program, dir,
                                             std::to_string(limit)};
            args.insert(args.end(), c.files.begin(), c.files.end());
            const RunResult r = run_program("/bin/sh", args, c.env);
            if (r.status == 127) {
                continue;
            }
            if (r.status == 0) {
                ++finished;
                EXPECT_EQ(r.out, c.out);
                EXPECT_EQ(r.err, "");
            } else {
                ++out_of_memory;
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "Out of memory\n");
            }
            const std::vector<std::string> files = list_dir(dir);
            EXPECT_TRUE(files == (std::vector<std::string>{"in.bmp", "planes.4pl"}) ||
                        files == (std::vector<std::string>{"in.bmp", "out.4pl", "planes.4pl"}) ||
                        files == (std::vector<std::string>{"in.bmp", "planes.4pl", "shot.png"}));
            if (file_exists(path("out.4pl"))) {
                EXPECT_EQ(read_file(path("out.4pl")).size(), plane_file_size);
            }
            if (file_exists(path("shot.png"))) {
                EXPECT_TRUE(read_screenshot(path("shot.png")).ok);
            }
        }
        EXPECT_GT(out_of_memory, 0) << "no limit made an allocation fail";
        EXPECT_GT(finished, 0) << "no limit let the run finish";
    }
}

// The unprivileged user that plants links and files for the root-run programs.
constexpr uid_t other_user = 65534;
constexpr gid_t other_group = 65534;

// strace delivers a signal as the program enters the named system call: the first
// write is the first block of the file, and the sync comes once the file is complete.
std::vector<std::string> signal_at(const char* call, const char* signal) {
    return {"/usr/bin/strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            std::string("-e") + "trace=" + call,
            "-e",
            std::string("inject=") + call + ":signal=" + signal};
}

// Which file a run writes to `target`.
enum class Written { plane_image, screenshot };

class FaultyWrites : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_file(path("in.bmp"), small_bitmap());
        write_file(path("planes.4pl"), varied_planes(plane_file_size));
    }
    void TearDown() override {
        for (const std::string& mount : mounts) {
            umount2(mount.c_str(), MNT_DETACH);
        }
        chmod(path("ro").c_str(), 0755);
        TempDirTest::TearDown();
    }

    // picshow exporting to `target`, or scrshow taking its screenshot there, run
    // after `wrapper` (a program and its arguments that run the rest).
    RunResult write_to(Written written, const std::string& target,
                       std::vector<std::string> wrapper = {}) {
        std::vector<std::string> args = wrapper;
        std::vector<Env> env;
        if (written == Written::plane_image) {
            args.insert(args.end(), {picshow_path(), path("in.bmp"), target});
        } else {
            args.insert(args.end(), {scrshow_path(), path("planes.4pl")});
            env.push_back({"PC1512_SCREENSHOT", target});
        }
        const std::string program = args.front();
        args.erase(args.begin());
        return run_program(program, args, env);
    }

    // A small tmpfs of the test's own at `name`; false where none can be mounted.
    bool mount_small_tmpfs(const std::string& name, const char* size) {
        mkdir(path(name).c_str(), 0755);
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", path(name).c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return false;
        }
        mounts.push_back(path(name));
        return true;
    }

    // A fresh directory "shared" of `mode`, the other user's when `theirs`.
    bool make_shared_directory(mode_t mode, bool theirs) {
        remove_tree(path("shared"));
        mkdir(path("shared").c_str(), 0755);
        if (theirs && chown(path("shared").c_str(), other_user, other_group) != 0) {
            return false;
        }
        return chmod(path("shared").c_str(), mode) == 0;
    }

    std::vector<std::string> mounts;
};

// Runs `action` in a child process as the other user; true when it succeeded.
bool as_other_user(const std::function<bool()>& action) {
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgid(other_group) == 0 && setuid(other_user) == 0 && action();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A write that fails or is killed part way: an earlier file of that name is exactly
// as it was, a new one is not there, and no temporary file is left in the directory.
TEST_F(FaultyWrites, AFailedOrKilledWriteLeavesTheEarlierFile) {
    const bool can_mount = mount_small_tmpfs("full", "32k");
    // strace may be missing, or tracing may not be allowed where the tests run.
    const bool can_trace =
        access("/usr/bin/strace", X_OK) == 0 &&
        run_program("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"}).status == 0;
    mkdir(path("plain").c_str(), 0755);
    mkdir(path("ro").c_str(), 0755);
    std::vector<std::string> ordinary = as_ordinary_user();
    if (!ordinary.empty() && ordinary.front() != "unavailable") {
        ordinary.insert(ordinary.begin(), "/usr/bin/unshare");
    }
    struct Case {
        const char* name;
        bool possible;
        std::string directory;
        std::vector<std::string> wrapper;
        std::string error;  // the system's text; empty when a signal ends the run
        int status;
    };
    const Case cases[] = {
        {"file-size limit",
         true,
         "plain",
         {"/bin/sh", "-c", file_limit_script},
         "File too large",
         1},
        {"full file system", can_mount, "full", {}, "No space left on device", 1},
        {"directory that cannot be written", ordinary != std::vector<std::string>{"unavailable"},
         "ro", ordinary, "Permission denied", 1},
        {"SIGTERM during the sync", can_trace, "plain", signal_at("fsync", "TERM"), "",
         128 + SIGTERM},
        {"SIGKILL during the write", can_trace, "plain", signal_at("write", "KILL"), "",
         128 + SIGKILL},
    };
    const Bytes earlier(1000, 0x5A);
    for (const Case& c : cases) {
        if (!c.possible) {
            std::printf(
                "skipped \"%s\": needs root for a mount, strace that may trace, or a user "
                "namespace\n",
                c.name);
            continue;
        }
        for (Written written : {Written::plane_image, Written::screenshot}) {
            for (bool earlier_file : {true, false}) {
                SCOPED_TRACE(std::string(c.name) +
                             (written == Written::plane_image ? ", export" : ", screenshot") +
                             (earlier_file ? ", earlier file" : ", new file"));
                const std::string target = path(c.directory + "/out");
                chmod(path("ro").c_str(), 0755);
                unlink(target.c_str());
                if (earlier_file) {
                    write_file(target, earlier);
                }
                chmod(path("ro").c_str(), 0555);
                const RunResult r = write_to(written, target, c.wrapper);
                EXPECT_EQ(r.status, c.status);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, c.error.empty() ? "" : target + ": " + c.error + "\n");
                EXPECT_EQ(list_dir(path(c.directory)), earlier_file
                                                           ? std::vector<std::string>{"out"}
                                                           : std::vector<std::string>{});
                if (earlier_file) {
                    EXPECT_EQ(read_file(target), earlier);
                }
            }
        }
    }
}

// In a sticky, world-writable directory such as /tmp another user can plant a link
// or a setuid file for root to write through. A link is refused exactly when the
// kernel's protected-symlink rule would refuse it, whatever that setting is on this
// machine; a replaced file never keeps a setuid bit or another user's ownership.
TEST_F(FaultyWrites, AnotherUsersLinksAndFilesInASharedDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: no second user's files can be made for this run";
    }
    const std::string victim = path("victim");
    const Bytes victim_bytes(500, 0x33);
    const mode_t created = 0666 & ~current_umask();
    chmod(dir.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t directory_mode;
        bool directory_theirs;
        bool link;  // a link to the victim, else a file of its own
        bool theirs;
        mode_t file_mode;
        std::string error;
        mode_t mode_after;  // of the file written (the victim through a link)
    };
    const Case cases[] = {
        {"another user's link in a sticky directory", 01777, false, true, true, 0,
         "Permission denied", 0},
        {"this user's link in a sticky directory", 01777, false, true, false, 0, "", 0600},
        {"a link of the sticky directory's owner", 01777, true, true, true, 0, "", 0600},
        {"another user's link in a directory that is not sticky", 0777, false, true, true, 0, "",
         0600},
        {"another user's setuid file", 01777, false, false, true, 04755, "", created & 0755},
        {"this user's setuid file", 01777, false, false, false, 04750, "", 0750},
    };
    for (const Case& c : cases) {
        for (Written written : {Written::plane_image, Written::screenshot}) {
            SCOPED_TRACE(std::string(c.name) +
                         (written == Written::plane_image ? ", export" : ", screenshot"));
            ASSERT_TRUE(make_shared_directory(c.directory_mode, c.directory_theirs));
            write_file(victim, victim_bytes);
            chmod(victim.c_str(), 0600);
            const std::string target = path("shared/out");
            const auto plant = [&] {
                if (c.link) {
                    return symlink(victim.c_str(), target.c_str()) == 0;
                }
                write_file(target, Bytes(10, 1));
                return chmod(target.c_str(), c.file_mode) == 0;
            };
            ASSERT_TRUE(c.theirs ? as_other_user(plant) : plant());
            const RunResult r = write_to(written, target);
            EXPECT_EQ(r.err, c.error.empty() ? "" : target + ": " + c.error + "\n");
            EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
            EXPECT_EQ(list_dir(path("shared")), std::vector<std::string>{"out"});
            struct stat link {};
            ASSERT_EQ(lstat(target.c_str(), &link), 0);
            EXPECT_EQ(S_ISLNK(link.st_mode), c.link) << "the link stays a link";
            const std::string written_file = c.link ? victim : target;
            const Bytes after = read_file(written_file);
            EXPECT_EQ(after == victim_bytes, !c.error.empty()) << "written only when followed";
            struct stat status {};
            ASSERT_EQ(stat(written_file.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, 0u);
            if (c.mode_after != 0) {
                EXPECT_EQ(status.st_mode & 07777, c.mode_after);
            }
        }
    }
}

// A FIFO planted in a sticky, world-writable directory would hand what root writes
// to another user's reader. It is written only where the kernel's protected-FIFO
// rule would open it, whatever that setting is on this machine: the caller's own, the
// directory owner's, or any FIFO in a directory that is not shared.
TEST_F(FaultyWrites, AnotherUsersFifoInASharedDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: no second user's files can be made for this run";
    }
    chmod(dir.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t directory_mode;
        bool directory_theirs;
        bool theirs;
        bool refused;
    };
    const Case cases[] = {
        {"another user's FIFO in a sticky directory", 01777, false, true, true},
        {"this user's FIFO in a sticky directory", 01777, false, false, false},
        {"a FIFO of the sticky directory's owner", 01777, true, true, false},
        {"another user's FIFO in a directory that is not sticky", 0777, false, true, false},
    };
    for (const Case& c : cases) {
        for (Written written : {Written::plane_image, Written::screenshot}) {
            SCOPED_TRACE(std::string(c.name) +
                         (written == Written::plane_image ? ", export" : ", screenshot"));
            ASSERT_TRUE(make_shared_directory(c.directory_mode, c.directory_theirs));
            const std::string fifo = path("shared/out");
            const auto plant = [&] { return mkfifo(fifo.c_str(), 0666) == 0; };
            ASSERT_TRUE(c.theirs ? as_other_user(plant) : plant());
            // The planted reader, and a writer that keeps it from seeing the end before
            // the program writes; the FIFO is made to hold all the program writes.
            const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int holder = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_GE(holder, 0);
            ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);
            const RunResult r = write_to(written, fifo);
            close(holder);
            Bytes received;
            unsigned char buffer[4096];
            for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) {
                received.insert(received.end(), buffer, buffer + got);
            }
            close(reader);
            EXPECT_EQ(r.err, c.refused ? fifo + ": Permission denied\n" : "");
            EXPECT_EQ(r.status, c.refused ? 1 : 0);
            if (c.refused) {
                EXPECT_EQ(received.size(), 0u);
            } else if (written == Written::plane_image) {
                EXPECT_EQ(received.size(), plane_file_size);
            } else {
                EXPECT_GT(received.size(), 0u);
            }
        }
    }
}

// Links are followed as a plain create follows them: one to a missing name creates
// it there, one into a missing directory or round in a loop gets the create's error
// and is left as it is. A path as long as a plain create accepts works as well.
TEST_F(FaultyWrites, LinksThatLeadNowhereAndTheLongestPath) {
    // Directories of 200-character names down to a path of exactly PATH_MAX - 1
    // characters, the longest a plain create takes.
    std::string deep = dir;
    while (deep.size() + 1 + 200 + 1 + 20 < PATH_MAX - 1) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string longest = deep + "/" + std::string(PATH_MAX - 2 - deep.size(), 'f');
    ASSERT_EQ(longest.size(), size_t(PATH_MAX - 1));
    ASSERT_EQ(symlink("made.4pl", path("to-missing").c_str()), 0);
    ASSERT_EQ(symlink("none/made.4pl", path("into-missing").c_str()), 0);
    ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
    struct Case {
        const char* name;
        std::string target;
        std::string error;
        std::string created;  // the file that appears, when the write succeeds
    };
    const Case cases[] = {
        {"link to a missing name", path("to-missing"), "", path("made.4pl")},
        {"link into a missing directory", path("into-missing"), "No such file or directory", ""},
        {"link to itself", path("loop"), "Too many levels of symbolic links", ""},
        {"path of PATH_MAX - 1 characters", longest, "", longest},
    };
    for (const Case& c : cases) {
        for (Written written : {Written::plane_image, Written::screenshot}) {
            SCOPED_TRACE(std::string(c.name) +
                         (written == Written::plane_image ? ", export" : ", screenshot"));
            unlink(path("made.4pl").c_str());
            unlink(longest.c_str());
            const RunResult r = write_to(written, c.target);
            EXPECT_EQ(r.err, c.error.empty() ? "" : c.target + ": " + c.error + "\n");
            EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
            const std::vector<std::string> links = {"in.bmp", "into-missing", "loop", "planes.4pl",
                                                    "to-missing"};
            std::vector<std::string> expected = links;
            expected.insert(expected.begin(), std::string(200, 'd'));
            if (c.created == path("made.4pl")) {
                expected.insert(expected.begin() + 4, "made.4pl");
            }
            EXPECT_EQ(list_dir(dir), expected);
            if (!c.created.empty()) {
                EXPECT_EQ(read_file(c.created).size() == plane_file_size,
                          written == Written::plane_image);
            }
            EXPECT_EQ(list_dir(deep),
                      c.created == longest
                          ? std::vector<std::string>{longest.substr(deep.size() + 1)}
                          : std::vector<std::string>{});
        }
    }
}

// picshow whose screenshot cannot be written, or cannot be made for want of libpng
// (a file of libpng's name that is no library stands in for it), still exports and
// waits for its key; the failure is reported after the mode is restored, in place of
// "Done.", and no screenshot is left.
TEST_F(FaultyWrites, AFailedScreenshotEndsPicshowsRunWithoutDone) {
    mkdir(path("lib").c_str(), 0755);
    write_file(path("lib/libpng16.so.16"), Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    struct Case {
        std::string shot;
        const char* library_path;  // LD_LIBRARY_PATH; empty: unset
        const char* reason;
    };
    const Case cases[] = {
        {path("missing/shot.png"), "", "No such file or directory"},
        {path("shot.png"), "lib", "Can not access a needed shared library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const RunResult r = run_program(
            picshow_path(), {path("in.bmp"), path("out.4pl")},
            {{"PC1512_SCREENSHOT", c.shot},
             {"LD_LIBRARY_PATH", c.library_path[0] != '\0' ? path(c.library_path) : ""}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.shot + ": " + c.reason + "\n");
        EXPECT_EQ(read_file(path("out.4pl")).size(), plane_file_size);
        EXPECT_FALSE(file_exists(c.shot));
        unlink(path("out.4pl").c_str());
    }
}

}  // namespace
