// picprep against inputs that would take the machine: files far larger than their
// picture, headers that claim more than a decode may hold, inputs that can be read
// only once or never end, a decode that never finishes, and a picture that needs more
// memory than the run may give it. Each costs at most its own picture: one line, and
// the batch goes on. Memory is shown bounded by limits set here, never by using it.
// And the picture seen through another mount of its folder is never written over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>
#include <vips/vips8>

#include "tests/support/bmp_builder.h"
#include "tests/support/mirror.h"
#include "tests/support/programs.h"
#include "tests/support/shadow_memory.h"
#include "tests/support/temp_dir_test.h"

namespace {

// A shell that limits the address space to its first argument (KiB), then runs the
// program with the rest.
const char* const memory_limit_script = "ulimit -v \"$1\" && shift && exec \"$0\" \"$@\"";

// Every run here: the decodes of a run may take 512 MiB at once, far more than these
// pictures need and far less than a decode of what their headers claim.
const Env small_memory = {"PICPREP_MEMORY_LIMIT", "512"};

class PicprepLimits : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        static const bool started = VIPS_INIT("picprep_tests") == 0;
        ASSERT_TRUE(started);
    }

    // picprep under a time limit far above what any of these runs takes: a hang
    // fails the test instead of stopping it.
    RunResult picprep(const std::vector<std::string>& args, std::vector<Env> env = {},
                      const std::string& input = "") {
        std::vector<std::string> all = {"60", PICPREP_PATH};
        all.insert(all.end(), args.begin(), args.end());
        env.push_back(small_memory);
        return run_program("/usr/bin/timeout", all, env, input);
    }

    void write_text(const std::string& name, const std::string& text) {
        write_file(path(name), Bytes(text.begin(), text.end()));
    }

    // A small plain picture, for the runs that must succeed.
    std::string small_picture(const std::string& name) {
        const vips::VImage grey =
            vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3)) + 128;
        grey.cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .write_to_file(path(name).c_str());
        return path(name);
    }
};

// A progressive JPEG whose frame header claims `width` × `height`: a real small one
// made by libvips, its size changed in the SOF2 marker. Its header reads as that size.
Bytes progressive_jpeg_claiming(const std::string& file, int width, int height) {
    const vips::VImage grey = (vips::VImage::black(64, 48) + 100).cast(VIPS_FORMAT_UCHAR);
    grey.jpegsave(file.c_str(), vips::VImage::option()->set("interlace", true));
    Bytes jpeg = read_file(file);
    for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC2) {
            jpeg[at + 5] = uint8_t(height >> 8), jpeg[at + 6] = uint8_t(height);
            jpeg[at + 7] = uint8_t(width >> 8), jpeg[at + 8] = uint8_t(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no SOF2 marker: not a progressive JPEG";
    return jpeg;
}

// picprep with its address space limited to `kib`, but where a sanitizer's shadow
// memory needs more than any such limit.
RunResult picprep_within(const std::string& kib, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", memory_limit_script, PICPREP_PATH, kib};
#ifdef PROGRAMS_RESERVE_SHADOW_MEMORY
    all = {"-c", "shift && exec \"$0\" \"$@\"", PICPREP_PATH, kib};
#endif
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/bin/sh", all, {small_memory});
}

// A 1 × 1 BMP followed by 3 GiB of nothing reads as the one pixel its headers name
// within 600 MiB: the tail is never read.
TEST_F(PicprepLimits, ABitmapIsReadAsFarAsItsHeadersSay) {
    Bytes file = make_packed_bmp(8, 1, 1, {0xFFFFFF}, [](int32_t, int32_t) { return 0; });
    write_file(path("tail.bmp"), file);
    ASSERT_EQ(truncate(path("tail.bmp").c_str(), off_t(3) << 30), 0);
    const RunResult r =
        picprep_within("614400", {"--passes", "0", path("tail.bmp"), path("out.4pl")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(path("out.4pl")));
}

// A memory limit below what the libraries alone take is raised to 256 MiB: a small
// picture is still prepared.
TEST_F(PicprepLimits, TooSmallAMemoryLimitIsRaised) {
    const RunResult r = run_program(
        "/usr/bin/timeout",
        {"60", PICPREP_PATH, "--passes", "0", small_picture("small.png"), path("out.4pl")},
        {{"PICPREP_MEMORY_LIMIT", "16"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Inputs refused with one line, within the bounds: each would otherwise hold the whole
// run (a FIFO without a writer, a decode that opens one, a never-ending device) or
// decode what it is not.
TEST_F(PicprepLimits, HostileInputsFailWithOneLine) {
    write_file(path("vast.jpg"), progressive_jpeg_claiming(path("vast.jpg"), 65500, 65500));
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
    // The SVG draws the FIFO beside it as an image: its renderer waits for a writer.
    write_text("waits.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"48\">"
               "<image width=\"64\" height=\"48\" xlink:href=\"fifo.png\"/></svg>");
    write_text("matrix.txt", "2 2\n0 1\n1 0\n");
    write_text("new\nline.txt", "hello\n");
    const std::string not_a_file =
        ": not a regular file: picprep reads pictures from files, not pipes or devices\n";
    const std::string not_a_picture = ": not a picture in any format picprep reads\n";
    struct Case {
        std::string picture;
        std::string err;
        std::string input = "";  // standard input, a pipe
        std::vector<Env> env = {};
    };
    const Case cases[] = {
        {path("vast.jpg"),
         path("vast.jpg") + ": too large: 65500 x 65500 pixels (at most 67 megapixels)\n"},
        {path("fifo.png"), path("fifo.png") + not_a_file},
        {"/dev/zero", "/dev/zero" + not_a_file},
        {"/dev/stdin", "/dev/stdin" + not_a_file, std::string(300000, 'B') + "M\n"},
        {path("waits.svg"),
         path("waits.svg") + ": too slow to decode: over 1 s\n",
         "",
         {{"PICPREP_TIME_LIMIT", "1"}}},
        {path("matrix.txt"), path("matrix.txt") + not_a_picture},
        {path("new\nline.txt"), "'" + dir + "/new'$'\\n''line.txt'" + not_a_picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const RunResult r = picprep({c.picture, path("out.bmp")}, c.env, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(path("out.bmp")));
    }
}

// A run killed while a decode hangs (the SVG that opens a FIFO) leaves no decode
// behind: the child ends with it. The shell waits for the child to start, kills
// picprep, and says whether the child is still there a few seconds on.
TEST_F(PicprepLimits, AKilledRunLeavesNoDecodeBehind) {
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
    write_text("waits.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"48\">"
               "<image width=\"64\" height=\"48\" xlink:href=\"fifo.png\"/></svg>");
    // A child that has ended may stay a zombie until it is reaped: that counts as ended.
    const char* const script =
        "\"$0\" \"$1\" \"$2\" & p=$!; c=; n=0\n"
        "while [ -z \"$c\" ] && [ $n -lt 100 ]; do\n"
        "  sleep 0.1; n=$((n + 1)); c=$(cat /proc/$p/task/$p/children 2>/dev/null); c=${c%% *}\n"
        "done\n"
        "running() { s=$(cut -d' ' -f3 /proc/$c/stat 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" != Z "
        "]; }\n"
        "kill -KILL $p; wait $p; n=0\n"
        "while [ -n \"$c\" ] && running && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done\n"
        "if [ -z \"$c\" ]; then echo no child; elif running; then\n"
        "  echo left behind; kill -KILL $c; else echo ended; fi\n";
    const RunResult r =
        run_program("/bin/sh", {"-c", script, PICPREP_PATH, path("waits.svg"), path("out.bmp")},
                    {{"PICPREP_TIME_LIMIT", "100"}});
    EXPECT_EQ(r.out, "ended\n");
}

// The first child of `pid`, 0 when it has none.
pid_t first_child(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = 0;
    return children >> child ? child : 0;
}

// What of a run outlives picprep: this process, a subreaper while the run lasts,
// becomes the parent of whatever picprep leaves, and waits up to 10 s for it to end.
struct LeftBehind {
    int status = -1;  // picprep's, as waitpid gives it
    int ended = 0;    // processes that outlived picprep and then ended
    bool still_running = false;
};

// Runs picprep on `args`; with `kill_at_decode`, kills it once a decode runs (a child
// of its helper, which is its own child).
LeftBehind run_collecting_what_is_left(std::vector<std::string> args, bool kill_at_decode) {
    LeftBehind left;
    std::vector<std::string> env = environment_without({"PICPREP_"});
    env.push_back("PICPREP_TIME_LIMIT=100");
    args.insert(args.begin(), PICPREP_PATH);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t run = 0;
    const int spawned = posix_spawn(&run, PICPREP_PATH, &actions, nullptr, exec_list(args).data(),
                                    exec_list(env).data());
    posix_spawn_file_actions_destroy(&actions);
    const timespec pause{0, 10000000};
    for (int i = 0; spawned == 0 && kill_at_decode && i < 1000; ++i) {
        const pid_t helper = first_child(run);
        if (helper != 0 && first_child(helper) != 0) {
            kill(run, SIGKILL);
            break;
        }
        nanosleep(&pause, nullptr);
    }
    if (spawned == 0) {
        waitpid(run, &left.status, 0);
    }
    for (int i = 0; spawned == 0 && i < 1000; ++i) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0) {
            break;
        }
        left.ended += pid > 0 ? 1 : 0;
        if (pid == 0) {
            nanosleep(&pause, nullptr);
        }
    }
    for (pid_t pid = first_child(getpid()); pid != 0; pid = first_child(getpid())) {
        left.still_running = true;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return left;
}

// Nothing of a run outlives it: a finished run has waited for its helper (so a
// program that times picprep counts its decodes too), and in a run killed while a
// decode hangs (the SVG that opens a FIFO), the helper and the decode end with it.
TEST_F(PicprepLimits, NothingOfARunOutlivesIt) {
    const LeftBehind finished =
        run_collecting_what_is_left({small_picture("small.png"), path("out.bmp")}, false);
    EXPECT_TRUE(WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0);
    EXPECT_EQ(finished.ended, 0);
    EXPECT_FALSE(finished.still_running);

    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
    write_text("waits.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"48\">"
               "<image width=\"64\" height=\"48\" xlink:href=\"fifo.png\"/></svg>");
    const LeftBehind killed =
        run_collecting_what_is_left({path("waits.svg"), path("waits.bmp")}, true);
    EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL);
    EXPECT_EQ(killed.ended, 2);  // the helper and its decode
    EXPECT_FALSE(killed.still_running);
}

// A decode the system ends with SIGKILL, as its out-of-memory killer does, has run
// out of memory: the picture's one line says so. The decode is the SVG that waits
// on a FIFO, killed here once it runs (a child of the helper, picprep's child).
TEST_F(PicprepLimits, ADecodeKilledByTheSystemIsOutOfMemory) {
    ASSERT_EQ(mkfifo(path("fifo.png").c_str(), 0600), 0);
    write_text("waits.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"48\">"
               "<image width=\"64\" height=\"48\" xlink:href=\"fifo.png\"/></svg>");
    std::vector<std::string> args = {PICPREP_PATH, path("waits.svg"), path("out.bmp")};
    std::vector<std::string> env = environment_without({"PICPREP_"});
    env.push_back("PICPREP_TIME_LIMIT=100");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t run = 0;
    const int spawned = posix_spawn(&run, PICPREP_PATH, &actions, nullptr, exec_list(args).data(),
                                    exec_list(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    const timespec pause{0, 10000000};
    pid_t decode = 0;
    for (int i = 0; i < 1000 && decode == 0; ++i) {
        const pid_t helper = first_child(run);
        decode = helper != 0 ? first_child(helper) : 0;
        if (decode == 0) {
            nanosleep(&pause, nullptr);
        }
    }
    EXPECT_NE(decode, 0) << "no decode started";
    if (decode != 0) {
        kill(decode, SIGKILL);
    } else {
        kill(run, SIGKILL);
    }
    int status = 0;
    waitpid(run, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const Bytes err = read_file(path("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), path("waits.svg") + ": Out of memory\n");
    EXPECT_FALSE(file_exists(path("out.bmp")));
}

#ifndef PROGRAMS_RESERVE_SHADOW_MEMORY
// A BMP whose stored rows are all zeros, written as a sparse file: its size costs no
// disk and no time to make.
void write_sparse_bmp(const std::string& file, const BmpFile& bmp, uint64_t file_size) {
    const Bytes head = make_bmp_head(bmp, 0);
    write_file(file, head);
    ASSERT_EQ(truncate(file.c_str(), off_t(file_size)), 0);
}

// A picture that needs more memory than picprep may have (a BMP of 8192 × 8192 in 32
// bits, 256 MiB of rows and as much again decoded, under a limit of 600 MiB on the
// whole run) is "Out of memory" for itself alone: the batch goes on with the next.
TEST_F(PicprepLimits, ABatchGoesOnPastAPictureThatRunsOutOfMemory) {
    const BmpFile vast{8192, 8192, 32, {}, {}};
    write_sparse_bmp(path("vast.bmp"), vast, make_bmp_head(vast, 0).size() + (uint64_t(1) << 28));
    const std::string small = small_picture("small.png");
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    const RunResult r = run_program("/bin/sh",
                                    {"-c", memory_limit_script, PICPREP_PATH, "614400", "--passes",
                                     "0", "--out-dir", path("out"), path("vast.bmp"), small},
                                    {small_memory});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path("vast.bmp") + ": Out of memory\n");
    EXPECT_EQ(list_dir(path("out")), std::vector<std::string>{"small.bmp"});
}
#endif

// With standard error closed, a batch's failure lines go nowhere: never into a file
// the batch is writing. The outputs are those of the same batch with standard error
// open, byte for byte.
TEST_F(PicprepLimits, AClosedStandardErrorTakesNoOutput) {
    std::vector<std::string> args = {
        "-c", "exec \"$0\" \"$@\" 2>&-", PICPREP_PATH, "--passes", "0", "--out-dir"};
    std::vector<std::string> pictures;
    // Pictures cut short fail in their decode, as the others' outputs are written.
    for (int i = 0; i < 8; ++i) {
        const std::string whole = small_picture("p" + std::to_string(i) + ".png");
        const Bytes bytes = read_file(whole);
        const std::string cut = path("cut" + std::to_string(i) + ".png");
        write_file(cut, Bytes(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
        pictures.insert(pictures.end(), {whole, cut});
    }
    ASSERT_EQ(mkdir(path("open").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("closed").c_str(), 0755), 0);
    std::vector<std::string> open = {"--passes", "0", "--out-dir", path("open")};
    open.insert(open.end(), pictures.begin(), pictures.end());
    EXPECT_EQ(run_program(PICPREP_PATH, open, {small_memory}).status, 1);
    args.push_back(path("closed"));
    args.insert(args.end(), pictures.begin(), pictures.end());
    const RunResult closed = run_program("/bin/sh", args, {small_memory});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "");
    std::vector<std::string> written = list_dir(path("closed"));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written.size(), 8u);
    for (const std::string& name : written) {
        EXPECT_EQ(read_file(path("closed/" + name)), read_file(path("open/" + name))) << name;
    }
    // What holds standard error then is /dev/null, which a preview sent there reaches:
    // no file of the run's own takes its number.
    const RunResult held =
        run_program("/bin/sh",
                    {"-c", "exec \"$0\" \"$@\" 2>&-", PICPREP_PATH, "--passes", "0", "--preview",
                     "/dev/stderr", pictures[0], path("one.bmp")},
                    {small_memory});
    EXPECT_EQ(held.status, 0);
    EXPECT_TRUE(file_exists(path("one.bmp")));
}

// The same folder through another mount shows the picture with another device and
// inode: by its size, time and bytes it is still the picture, never written over, as
// an output or a preview of one picture or a batch's. bindfs shows it where FUSE can
// mount; a copy with the picture's time stands in for it everywhere. A copy of another
// time is a file like any other.
TEST_F(PicprepLimits, AMirrorOfThePictureIsNeverWrittenOver) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    const Bytes bitmap = make_packed_bmp(8, 4, 2, {0xFFFFFF}, [](int32_t, int32_t) { return 0; });
    write_file(path("a/p.bmp"), bitmap);
    small_picture("a/p.png");
    copy_with_time(path("a/p.bmp"), path("a/copy.bmp"));
    copy_with_time(path("a/p.png"), path("a/copy.png"));
    const MirrorMount mount(path("a"), path("mirror"));
    std::vector<std::string> mirrors = {path("a/copy")};
    if (mount.mounted) {
        mirrors.push_back(path("mirror/p"));
    }
    for (const std::string& mirror : mirrors) {
        SCOPED_TRACE(mirror);
        const RunResult output = picprep({path("a/p.bmp"), mirror + ".bmp"});
        EXPECT_EQ(output.status, 1);
        EXPECT_EQ(output.err, mirror + ".bmp: would overwrite the picture\n");
        const RunResult preview =
            picprep({"--preview", mirror + ".png", path("a/p.png"), path("o.bmp")});
        EXPECT_EQ(preview.status, 1);
        EXPECT_EQ(preview.err, mirror + ".png: would overwrite the picture\n");
        EXPECT_EQ(read_file(mirror + ".bmp"), bitmap);
    }
    // A batch into the mirrored folder takes the next name for the preview.
    const std::string out = mount.mounted ? path("mirror") : path("a");
    const std::string picture = mount.mounted ? path("a/p.png") : path("a/copy.png");
    const RunResult batch = picprep({"--passes", "0", "--previews", "--out-dir", out, picture});
    EXPECT_EQ(batch.status, 0) << batch.err;
    const std::string name = mount.mounted ? "p" : "copy";
    EXPECT_TRUE(file_exists(out + "/" + name + "-2.png"));
    EXPECT_EQ(read_file(path("a/copy.png")), read_file(path("a/p.png")));

    // Of another time, the copy is written over.
    struct stat status {};
    ASSERT_EQ(stat(path("a/copy.bmp").c_str(), &status), 0);
    const timespec earlier[2] = {{status.st_mtim.tv_sec - 10, 0}, {status.st_mtim.tv_sec - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a/copy.bmp").c_str(), earlier, 0), 0);
    EXPECT_EQ(picprep({"--passes", "0", path("a/p.bmp"), path("a/copy.bmp")}).status, 0);
    EXPECT_NE(read_file(path("a/copy.bmp")), bitmap);
}

}  // namespace
