// Both programs run as a user would against faults of the system around them: a
// file-size limit, a directory that cannot be written even by root, pipes and FIFOs
// in place of files, and standard input closed or at its end at the key wait. Each
// case checks the message, the status and everything left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/plane_file.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

// A shell that sets a file-size limit far below one plane image file (in blocks of
// 512 or 1024 bytes, as the shell counts them), ignores SIGXFSZ so that a write
// past the limit fails with EFBIG instead of killing the program, then runs it.
const char* const file_limit_script = "ulimit -f 16 && trap '' XFSZ && exec \"$0\" \"$@\"";
// A shell that runs the program with standard input closed.
const char* const closed_stdin_script = "exec \"$0\" \"$@\" <&-";
// A shell that limits the address space to its first argument (KiB), then runs the
// program with the rest.
const char* const memory_limit_script = "ulimit -v \"$1\" && shift && exec \"$0\" \"$@\"";

// AddressSanitizer reserves far more address space than any limit here allows.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROGRAMS_RESERVE_SHADOW_MEMORY
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PROGRAMS_RESERVE_SHADOW_MEMORY
#endif

Bytes small_bitmap() {
    BmpFile bmp;
    bmp.width = 16;
    bmp.height = 2;
    bmp.depth = 8;
    bmp.palette = make_palette({0x000000, 0xFFFFFF});
    bmp.pixels = pack_rows(8, 16, 2, [](int32_t x, int32_t y) { return (x + y) % 2; });
    return make_bmp(bmp);
}

Bytes plane_pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(i * 37 + i / plane_size);
    }
    return bytes;
}

// Opens the FIFO for writing (which waits for the program to open it for reading),
// writes `bytes` and closes it. A reader that stops early only makes the write fail.
std::thread feed_fifo(const std::string& fifo, Bytes bytes) {
    return std::thread([fifo, bytes = std::move(bytes)] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) {
                break;
            }
            done += size_t(put);
        }
        close(fd);
    });
}

class Faults : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_file(path("in.bmp"), small_bitmap());
    }
    void TearDown() override {
        chmod(path("ro").c_str(), 0755);
        TempDirTest::TearDown();
    }
};

// A write past the file-size limit fails with EFBIG: the export is reported under
// its name, no "Done." appears, an earlier file of that name is untouched and the
// temporary file beside it is gone.
TEST_F(Faults, ExportPastTheFileSizeLimit) {
    struct Case {
        const char* name;
        bool earlier_file;
    };
    const Case cases[] = {{"new file", false}, {"earlier file", true}};
    const Bytes earlier(1000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("out.4pl");
        unlink(target.c_str());
        if (c.earlier_file) {
            write_file(target, earlier);
        }
        const RunResult r = run_program(
            "/bin/sh", {"-c", file_limit_script, picshow_path(), path("in.bmp"), target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, target + ": File too large\n");
        if (c.earlier_file) {
            EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"in.bmp", "out.4pl"}));
            EXPECT_EQ(read_file(target), earlier);
        } else {
            EXPECT_EQ(list_dir(dir), std::vector<std::string>{"in.bmp"});
        }
    }
}

// The same limit does not touch a run that writes nothing, nor one whose export is
// a device: picshow without an export and scrshow run to the end.
TEST_F(Faults, TheFileSizeLimitOnlyStopsTheExport) {
    write_file(path("planes.4pl"), plane_pattern(plane_file_size));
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

// A directory without write permission, for root as well: the export fails at the
// temporary file, and an earlier file there, writable though it is, stays as it was.
TEST_F(Faults, ExportIntoADirectoryThatCannotBeWritten) {
    const std::vector<std::string> prefix = as_ordinary_user();
    if (prefix == std::vector<std::string>{"unavailable"}) {
        GTEST_SKIP() << "running as root and no user namespace can be made, so no "
                        "directory is closed to this run";
    }
    struct Case {
        const char* name;
        bool earlier_file;
    };
    const Case cases[] = {{"new file", false}, {"earlier file", true}};
    const Bytes earlier(3000, 0xA5);
    mkdir(path("ro").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("ro/out.4pl");
        chmod(path("ro").c_str(), 0755);
        unlink(target.c_str());
        if (c.earlier_file) {
            write_file(target, earlier);
        }
        chmod(path("ro").c_str(), 0555);
        std::vector<std::string> args = prefix;
        args.push_back(picshow_path());
        args.push_back(path("in.bmp"));
        args.push_back(target);
        const RunResult r = prefix.empty() ? run_program(picshow_path(), {path("in.bmp"), target})
                                           : run_program("/usr/bin/unshare", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, target + ": Permission denied\n");
        EXPECT_EQ(list_dir(path("ro")), c.earlier_file ? std::vector<std::string>{"out.4pl"}
                                                       : std::vector<std::string>{});
        if (c.earlier_file) {
            EXPECT_EQ(read_file(target), earlier);
        }
    }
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

// Drawing seeks to each stored row, which a pipe cannot do: a bitmap from a FIFO or
// from standard input is refused under its name with the system's error text
// instead of being drawn as garbage. A header with a larger information header
// meets the failing seek one step earlier; the outcome is the same.
TEST_F(Faults, ABitmapThatCannotSeekIsRefused) {
    BmpFile extended;
    extended.width = 8;
    extended.height = 1;
    extended.info_size = 108;
    extended.pixels = Bytes(8, 1);
    struct Case {
        const char* name;
        bool fifo;
        Bytes bitmap;
    };
    const Case cases[] = {
        {"fifo", true, small_bitmap()},
        {"fifo, 108-byte information header", true, make_bmp(extended)},
        {"standard input a pipe", false, small_bitmap()},
    };
    const std::string fifo = path("fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.fifo ? fifo : "/dev/stdin";
        std::thread writer;
        if (c.fifo) {
            writer = feed_fifo(fifo, c.bitmap);
        }
        const std::string input = c.fifo ? "" : std::string(c.bitmap.begin(), c.bitmap.end());
        const RunResult r = run_program(picshow_path(), {name, path("out.4pl")}, {}, input);
        if (writer.joinable()) {
            writer.join();
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, name + ": Illegal seek\n");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"fifo.bmp", "in.bmp"}));
    }
}

// scrshow reads its file straight through, so a FIFO loads what it holds; one that
// closes early loads exactly as a regular file of the same short length does.
TEST_F(Faults, ScrshowLoadsAFifoLikeAFile) {
    const std::string fifo = path("planes.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (size_t size : {plane_file_size, size_t(20000), size_t(0)}) {
        SCOPED_TRACE(size);
        const Bytes planes = plane_pattern(size);
        write_file(path("planes.4pl"), planes);
        const RunResult from_file = run_program(scrshow_path(), {path("planes.4pl")},
                                                {{"PC1512_SCREENSHOT", path("file.png")}});
        std::thread writer = feed_fifo(fifo, planes);
        const RunResult from_fifo =
            run_program(scrshow_path(), {fifo}, {{"PC1512_SCREENSHOT", path("fifo.png")}});
        writer.join();
        EXPECT_EQ(from_fifo.status, 0);
        EXPECT_EQ(from_fifo.err, "");
        const Screenshot shot = read_screenshot(path("fifo.png"));
        ASSERT_TRUE(shot.ok);
        EXPECT_EQ(shot.pixels, read_screenshot(path("file.png")).pixels);
        if (size == plane_file_size) {
            EXPECT_EQ(shot.pixels, colours_from_planes(planes));
        }
    }
}

// With standard input at its end or closed, the key wait ends at once and the run
// finishes normally: the mode is restored and "Done." follows.
TEST_F(Faults, KeyWaitEndsWhenStandardInputHasNoKey) {
    write_file(path("planes.4pl"), plane_pattern(plane_file_size));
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
    write_file(path("planes.4pl"), plane_pattern(plane_file_size));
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

// Limits on the address space from where the libraries cannot even be loaded (the
// dynamic loader's own failure, status 127, before the program runs) to where the
// whole run fits: each run in between meets its first failing allocation somewhere
// else, and each ends either normally or with "Out of memory" and status 1, never
// with an abort, and never leaves a partial export or a temporary file behind.
TEST_F(Faults, EveryFailedAllocationIsOutOfMemory) {
#ifdef PROGRAMS_RESERVE_SHADOW_MEMORY
    GTEST_SKIP() << "built with AddressSanitizer, which cannot run under a memory limit";
#endif
    write_file(path("planes.4pl"), plane_pattern(plane_file_size));
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> files;
        std::string out;
    };
    const Case cases[] = {
        {"picshow", picshow_path(), {path("in.bmp"), path("out.4pl")}, "Done.\n"},
        {"scrshow", scrshow_path(), {path("planes.4pl")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int out_of_memory = 0;
        int finished = 0;
        for (int limit = 4000; limit <= 10000; limit += 16) {
            SCOPED_TRACE(limit);
            unlink(path("out.4pl").c_str());
            std::vector<std::string> args = {"-c", memory_limit_script, c.program,
                                             std::to_string(limit)};
            args.insert(args.end(), c.files.begin(), c.files.end());
            const RunResult r = run_program("/bin/sh", args);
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
                        files == (std::vector<std::string>{"in.bmp", "out.4pl", "planes.4pl"}));
            if (file_exists(path("out.4pl"))) {
                EXPECT_EQ(read_file(path("out.4pl")).size(), plane_file_size);
            }
        }
        EXPECT_GT(out_of_memory, 0) << "no limit made an allocation fail";
        EXPECT_GT(finished, 0) << "no limit let the run finish";
    }
}

}  // namespace
