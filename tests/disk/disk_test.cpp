// picprep --disk run as a user would: each floppy image is a clean FAT12 disk of its
// format holding the built DOS programs, every picture as picprep writes it alone, a
// slide show and a READ.ME; pictures that need more room go on more disks; names
// become 8.3 names DOS opens; failures are reported and the same pictures give the
// same bytes anywhere. The pictures are BMP files made here.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"

namespace {

// The build passes in the paths of the programs under test as string macros, so the tests run the
// picprep just built and compare against the DOS programs from the same build.
std::string picprep_path() {
    return PICPREP_PATH;
}

std::string dos_dir() {
    return PICSHOW_DOS_DIR;
}

// A line of the table picprep prints: the image, the name on it, the picture.
std::string row(const std::string& image, std::string name, const std::string& picture) {
    // Twelve is the longest 8.3 name: eight characters, a dot and three more. "SEA.4PL" has seven,
    // so it gains five spaces and then the two that part the columns; a longer name would be cut
    // here.
    name.resize(12, ' ');
    return image + "  " + name + "  " + picture + "\n";
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A 320 × 200 picture at 8 bits of ramps that differ with `seed`, so that every
// picture of a test gives another screen.
Bytes picture(int seed) {
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i) {
        // The multiplication binds before the mask and the mask before the shift, so red is the
        // low byte of the product. With seed 0 the factor is 11: entry 30 has red 330 & 0xFF = 74,
        // green 30 and blue 225, which is 0x4A1EE1.
        palette.push_back((i * uint32_t(seed * 37 + 11) & 0xFF) << 16 | i << 8 | (255 - i));
    }
    return make_packed_bmp(8, 320, 200, palette, [seed](int32_t x, int32_t y) {
        // The mask keeps the index inside the 256 entries of the palette. At x 10, y 2, seed 0
        // gives 10 + 6 + 0 = 16 and seed 1 gives 20 + 6 + 50 = 76.
        return int((x * (seed + 1) + y * 3 + seed * 50) & 0xFF);
    });
}

// Calls the tool by its full path, so a changed PATH plays no part, and has mtools skip its sanity
// checks of the disk's format; expect_clean judges the file system instead.
RunResult mtool(const std::string& tool, const std::vector<std::string>& args) {
    return run_program("/usr/bin/" + tool, args, {{"MTOOLS_SKIP_CHECK", "1"}});
}

// The names on the disk, in the order of their directory entries.
std::vector<std::string> listing(const std::string& image) {
    // With -b mdir prints one full path on a line and no header or totals, as in "::/SEA.4PL".
    const RunResult r = mtool("mdir", {"-b", "-i", image, "::"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    size_t start = 0;
    // Takes the text up to each newline, so the loop ends at once on empty output and ignores a
    // last line without a newline. "::/SEA.4PL" has ten characters; leaving out the first three
    // gives "SEA.4PL".
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        names.push_back(r.out.substr(start + 3, end - start - 3));  // past "::/"
    }
    return names;
}

// Returns the bytes of one file on the image, or none when mcopy leaves no file; the failure is
// then recorded here and the caller's comparison normally fails too. Calls share one scratch file
// in `dir`, so they must follow one another.
Bytes file_on(const std::string& image, const std::string& name, const std::string& dir) {
    const std::string out = dir + "/from-disk";
    // Without this, a failed copy would hand back the bytes of the file read before it. The -n
    // below lets mcopy overwrite without a question, which nobody could answer here.
    std::remove(out.c_str());
    const RunResult r = mtool("mcopy", {"-n", "-i", image, "::" + name, out});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return file_exists(out) ? read_file(out) : Bytes{};
}

// Checks the image from outside mtools: its exact size, 360 × 1024 = 368640 bytes for the default
// disk, and fsck's verdict on its FAT. The -n makes fsck report without repairing, so the image
// stays as picprep wrote it.
void expect_clean(const std::string& image, size_t kilobytes) {
    struct stat s {};
    // A failed ASSERT leaves this helper alone; the test that called it goes on.
    ASSERT_EQ(stat(image.c_str(), &s), 0) << image;
    EXPECT_EQ(size_t(s.st_size), kilobytes * 1024) << image;
    const RunResult r = run_program(PICSHOW_FSCK_VFAT, {"-n", image});
    EXPECT_EQ(r.status, 0) << image << ": " << r.out << r.err;
}

// The tests build their paths with path() and `dir` from TempDirTest and call picprep as a
// separate process, so they see just its exit status, its two output streams and the files it
// leaves.
class Disk : public TempDirTest {
protected:
    // Writes the pictures under their names; returns their paths.
    std::vector<std::string> pictures(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < names.size(); ++i) {
            paths.push_back(path(names[i]));
            // The seed is the position in the list, not the name: the first picture of one test
            // has the same bytes as the first of another, and changing the order changes what each
            // file holds.
            write_file(paths.back(), picture(int(i)));
        }
        return paths;
    }
    RunResult picprep(std::vector<std::string> args, const std::vector<Env>& env = {}) {
        return run_program(picprep_path(), args, env);
    }
};

// One disk to ask for and what it should hold. An empty size or format means that the option is
// left off the command line, so that the first row tests the defaults themselves: 360 KB and plane
// image files shown by SCRSHOW.
struct Format {
    const char* size;  // --disk-size, "" for the default
    size_t kilobytes;
    const char* format;  // --format, "" for the default
    const char* extension;
    const char* program;
};

TEST_F(Disk, HoldsTheProgramsAndEachPictureAsPicprepWritesItAlone) {
    const Format formats[] = {{"", 360, "", "4PL", "SCRSHOW"},
                              {"720", 720, "bmp", "BMP", "PICSHOW"},
                              {"1200", 1200, "4pl", "4PL", "SCRSHOW"},
                              {"1440", 1440, "bmp", "BMP", "PICSHOW"}};
    const std::vector<std::string> given = pictures({"sea.bmp", "Hills.bmp"});
    for (const Format& f : formats) {
        SCOPED_TRACE(std::to_string(f.kilobytes) + " " + f.extension);
        // The size and format go into the name, so each row has an image of its own: "out.img" for
        // the defaults, "out720bmp.img" for the second row.
        const std::string image = path(std::string("out") + f.size + f.format + ".img");
        std::vector<std::string> args = {"--disk", image};
        // An empty option stands for one to leave out. The third character tells the two apart
        // when the value is added: it is 'd' in "--disk-size" and 'f' in "--format".
        for (const char* option : {f.size[0] ? "--disk-size" : "", f.format[0] ? "--format" : ""}) {
            if (option[0] != '\0') {
                args.push_back(option);
                args.push_back(option[2] == 'd' ? f.size : f.format);
            }
        }
        args.insert(args.end(), given.begin(), given.end());
        // The 400000 bytes exceed the 368640 of a 360 KB disk, so an image written over the old
        // file without shortening it would fail the size check.
        write_file(image, Bytes(400000, 0xF6));  // an earlier file, replaced whole
        const RunResult r = picprep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string ext = f.extension;
        // The whole of standard output is compared: one row a picture, in the order of the
        // arguments, with the picture's path as it was given.
        EXPECT_EQ(r.out, row(image, "SEA." + ext, given[0]) + row(image, "HILLS." + ext, given[1]));
        expect_clean(image, f.kilobytes);
        EXPECT_EQ(listing(image),
                  (std::vector<std::string>{"PICSHOW.COM", "SCRSHOW.COM", "SHOW.BAT", "READ.ME",
                                            "SEA." + ext, "HILLS." + ext}));
        // The programs must arrive byte for byte as they were built, with no line end conversion
        // on the way.
        for (const char* program : {"PICSHOW.COM", "SCRSHOW.COM"}) {
            EXPECT_EQ(file_on(image, program, dir), read_file(dos_dir() + "/" + program))
                << program;
        }
        const std::vector<std::string> on_disk = {"SEA." + ext, "HILLS." + ext};
        for (size_t i = 0; i < given.size(); ++i) {
            // No --format goes with this run: the extension of the output is all that names the
            // format wanted. The file is written again for each picture before it is compared.
            const std::string alone = path("alone." + ext);
            ASSERT_EQ(picprep({given[i], alone}).status, 0);
            EXPECT_EQ(file_on(image, on_disk[i], dir), read_file(alone)) << on_disk[i];
        }
        // The batch file has to have DOS line ends, and names the program without its .COM, one
        // line a picture in the order given.
        EXPECT_EQ(text_of(file_on(image, "SHOW.BAT", dir)),
                  std::string("ECHO OFF\r\n") + f.program + " SEA." + ext + "\r\n" + f.program +
                      " HILLS." + ext + "\r\n");
        const std::string read_me = text_of(file_on(image, "READ.ME", dir));
        // The names are padded to twelve characters and two spaces follow, so "SEA.4PL" has seven
        // spaces after it and "HILLS.4PL" five, and both pictures start in one column. The picture
        // is named without its directory and in its own case.
        EXPECT_NE(read_me.find("    SEA." + ext + "       sea.bmp\r\n    HILLS." + ext +
                               "     Hills.bmp\r\n"),
                  std::string::npos)
            << read_me;
        // Equal counts catch a bare line feed or a stray carriage return. The search for a doubled
        // one below catches the case where two such errors would balance.
        EXPECT_EQ(std::count(read_me.begin(), read_me.end(), '\n'),
                  std::count(read_me.begin(), read_me.end(), '\r'));
        EXPECT_EQ(read_me.find("\r\r"), std::string::npos);
    }
}

TEST_F(Disk, PicturesThatDoNotFitGoOnMoreDisksInTheirOrder) {
    // A 360 KB disk holds four plane image files beside the programs.
    const std::vector<std::string> given = pictures({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
    // Once a second disk is needed, the number goes before the extension of the name given, and
    // that name itself is not used. These three bytes stand there to show that a file of that name
    // is left alone.
    write_file(path("out.img"), Bytes{1, 2, 3});
    std::vector<std::string> args = {"--disk", path("out.img")};
    args.insert(args.end(), given.begin(), given.end());
    const RunResult r = picprep(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string one = path("out-1.img"), two = path("out-2.img");
    EXPECT_EQ(r.out, row(one, "A.4PL", given[0]) + row(one, "B.4PL", given[1]) +
                         row(one, "C.4PL", given[2]) + row(one, "D.4PL", given[3]) +
                         row(two, "E.4PL", given[4]));
    EXPECT_EQ(read_file(path("out.img")), (Bytes{1, 2, 3})) << "only the numbered disks are made";
    // The table lists the whole set and is the same on both disks, so that either READ.ME tells
    // which disk a picture is on. A set of one disk has no disk column, as the first test shows.
    const std::string table =
        "    disk  file          picture\r\n"
        "    1     A.4PL         a.bmp\r\n    1     B.4PL         b.bmp\r\n"
        "    1     C.4PL         c.bmp\r\n    1     D.4PL         d.bmp\r\n"
        "    2     E.4PL         e.bmp\r\n";
    const std::vector<std::vector<std::string>> held = {{"A.4PL", "B.4PL", "C.4PL", "D.4PL"},
                                                        {"E.4PL"}};
    // The index counts from 0 and the disks from 1. Each disk must work by itself: it has its own
    // copy of the programs, and its SHOW.BAT names just the pictures it holds.
    for (size_t d = 0; d < 2; ++d) {
        const std::string image = d == 0 ? one : two;
        expect_clean(image, 360);
        std::vector<std::string> want = {"PICSHOW.COM", "SCRSHOW.COM", "SHOW.BAT", "READ.ME"};
        want.insert(want.end(), held[d].begin(), held[d].end());
        EXPECT_EQ(listing(image), want);
        const std::string read_me = text_of(file_on(image, "READ.ME", dir));
        EXPECT_NE(read_me.find("This is disk " + std::to_string(d + 1) + " of 2."),
                  std::string::npos);
        EXPECT_NE(read_me.find(table), std::string::npos) << read_me;
        std::string show = "ECHO OFF\r\n";
        for (const std::string& name : held[d]) {
            show += "SCRSHOW " + name + "\r\n";
        }
        EXPECT_EQ(text_of(file_on(image, "SHOW.BAT", dir)), show);
    }
}

TEST_F(Disk, NamesBecomeDosNamesNoTwoAlike) {
    // The file name on the host and the name expected on the disk. The files all hold BMP data,
    // even "nul" and "HOLIDAY.jpeg", so an input's extension must not decide how it is read.
    struct Case {
        const char* picture;
        const char* name;
    };
    // The order matters, since a clash is settled against the names before it. Numbers start at 2
    // and replace the end of a stem that has no room: "a very long name too" is first cut to
    // A_VERY_L, which is taken, and so becomes A_VERY_2. HOLIDAY has seven characters, so its 2
    // fits as the eighth.
    const Case cases[] = {
        {"holiday.bmp", "HOLIDAY.BMP"},
        {"Holiday.png.bmp", "HOLIDAY_.BMP"},  // the dot of an inner extension
        {"HOLIDAY.jpeg", "HOLIDAY2.BMP"},     // a clash, numbered
        {"holiday2.bmp", "HOLIDAY3.BMP"},     // the number taken before
        {"a very long name.bmp", "A_VERY_L.BMP"},
        {"a very long name too.bmp", "A_VERY_2.BMP"},
        {"100% café~1.bmp", "100__CAF.BMP"},  // '%' ends a batch file's word, é a code page's
        {"con.bmp", "CON2.BMP"},              // DOS opens its console for CON.*
        {"nul", "NUL2.BMP"},
        {"aux.bmp", "AUX2.BMP"},
        {"prn.bmp", "PRN2.BMP"},
        {"com1.bmp", "COM12.BMP"},
        {"lpt3.bmp", "LPT32.BMP"},
        {"clock$.bmp", "CLOCK$2.BMP"},
        {".bmp", "_BMP.BMP"},
        {"-x.bmp", "-X.BMP"},    // on mtools' command line as ./-X.BMP
        {"a:b.bmp", "A_B.BMP"},  // never a drive
    };
    // The seventeen pictures have to share one disk, because with more than one the images would
    // be numbered and the rows below would not match. That calls for the largest size.
    std::vector<std::string> args = {"--disk", path("names.img"), "--disk-size",
                                     "1440",   "--format",        "bmp"};
    std::string table;
    for (size_t i = 0; i < std::size(cases); ++i) {
        write_file(path(cases[i].picture), picture(int(i)));
        args.push_back(path(cases[i].picture));
        table += row(path("names.img"), cases[i].name, path(cases[i].picture));
    }
    // A fixed UTF-8 locale keeps the result for é, one character of two bytes, from depending on
    // the locale of whoever runs the tests.
    const RunResult r = picprep(args, {{"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    std::vector<std::string> want = {"PICSHOW.COM", "SCRSHOW.COM", "SHOW.BAT", "READ.ME"};
    for (const Case& c : cases) {
        want.push_back(c.name);
    }
    // The directory entries must follow the order of the arguments, clashes and renamed devices
    // included.
    EXPECT_EQ(listing(path("names.img")), want);
    expect_clean(path("names.img"), 1440);
    // The original names in DOS text: one '?' for each character past ASCII.
    const std::string read_me = text_of(file_on(path("names.img"), "READ.ME", dir));
    // Here the short name fills all twelve characters, so two spaces are left before the picture.
    // The '%' and '~' stay in this text, though the short name replaces the '%' with '_'.
    EXPECT_NE(read_me.find("    100__CAF.BMP  100% caf?~1.bmp\r\n"), std::string::npos) << read_me;
}

TEST_F(Disk, AFailingPictureIsLeftOutAndTheOthersGoOn) {
    const std::vector<std::string> given = pictures({"good.bmp", "bad.bmp", "fine.bmp"});
    // The signature of a BMP file and then an end inside its file header: the file opens and looks
    // like a bitmap, but cannot be decoded.
    write_file(given[1], Bytes{'B', 'M', 0, 0});
    const RunResult r =
        picprep({"--disk", path("out.img"), given[0], given[1], path("missing.bmp"), given[2]});
    // The status tells of the failures even though a disk was made from the other pictures.
    EXPECT_EQ(r.status, 1);
    // The two characters added to the length are the colon and the space. The bad picture comes
    // first in the arguments, so its message comes first too.
    EXPECT_EQ(r.err.substr(0, given[1].size() + 2), given[1] + ": ") << r.err;
    // Two lines for two failures: neither picture is reported twice, and leaving them out brings
    // no message of its own.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find(path("missing.bmp") + ": "), std::string::npos) << r.err;
    EXPECT_EQ(listing(path("out.img")),
              (std::vector<std::string>{"PICSHOW.COM", "SCRSHOW.COM", "SHOW.BAT", "READ.ME",
                                        "GOOD.4PL", "FINE.4PL"}));
    // Nothing to put on a disk: no disk.
    const RunResult none = picprep({"--disk", path("none.img"), given[1]});
    // The bad picture's own message is on standard error as well, hence a search for the closing
    // message and not a comparison of the whole text.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("picprep: no picture to put on a disk\n"), std::string::npos);
    EXPECT_FALSE(file_exists(path("none.img")));
}

TEST_F(Disk, AnImageThatCannotBeWrittenIsReportedAndAnEarlierOneKept) {
    const std::vector<std::string> given = pictures({"a.bmp"});
    // A directory under the image's name lets the run get as far as writing the result, then fail
    // there.
    ASSERT_EQ(mkdir(path("dir.img").c_str(), 0755), 0);
    write_file(path("limited.img"), Bytes{7});
    struct Case {
        std::string image;
        std::string message;
        bool limited;  // under a file-size limit of 100 KB
    };
    const Case cases[] = {
        {path("dir.img"), path("dir.img") + ": Is a directory\n", false},
        {"/dev/full", "/dev/full: No space left on device\n", false},
        // The limit stops the image itself, larger than it.
        {path("limited.img"), "picprep: mformat: File size limit exceeded\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // The shell takes picprep's path as $0 and the rest as "$@", which keeps each argument
        // whole, and exec puts picprep in the shell's place, so the status is its own. The limit
        // passes on to the programs picprep starts, which is why the message names mformat.
        const RunResult r =
            c.limited ? run_program("/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" \"$@\"",
                                                picprep_path(), "--disk", c.image, given[0]})
                      : picprep({"--disk", c.image, given[0]});
        EXPECT_EQ(r.status, 1);
        // The full text is compared, so one cause must give one line, with nothing added by a
        // later step.
        EXPECT_EQ(r.err, c.message);
    }
    // The single byte is still there: a failed run must not empty or shorten the earlier image.
    EXPECT_EQ(read_file(path("limited.img")), Bytes{7});
    // The disk is written, but not the table on standard output.
    const RunResult table =
        run_program("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", picprep_path(), "--disk",
                                path("table.img"), given[0]});
    // A table that cannot be printed counts as a failure, although the image is complete and
    // passes the check below.
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.err, "picprep: write error: No space left on device\n");
    expect_clean(path("table.img"), 360);
    // The image has the same path as the picture, which would destroy the user's original.
    const RunResult over = picprep({"--disk", given[0], given[0]});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, given[0] + ": would overwrite the picture\n");
}

TEST_F(Disk, TheSamePicturesGiveTheSameBytesAnywhere) {
    const std::vector<std::string> given = pictures({"a.bmp", "b.bmp"});
    // This run takes the environment of the test itself; the second one below changes whatever
    // could leak into the image.
    ASSERT_EQ(picprep({"--disk", path("first.img"), given[0], given[1]}).status, 0);
    // Another time zone, another date for reproducible builds, and a user's mtools
    // settings that would give long names in lower case and another disk.
    ASSERT_EQ(mkdir(path("home").c_str(), 0755), 0);
    // The same kind of settings reach mtools by three ways in the second run: .mtoolsrc in the
    // home directory, the file MTOOLSRC names, and MTOOLS_ variables. Shutting out one of them
    // would not be enough.
    const std::string settings =
        "mtools_no_vfat=0\nmtools_lower_case=1\n"
        "mtools_name_numeric_tail=0\n";
    write_file(path("home/.mtoolsrc"), Bytes(settings.begin(), settings.end()));
    write_file(path("mtoolsrc"), Bytes(settings.begin(), settings.end()));
    const RunResult r =
        picprep({"--disk", path("second.img"), given[0], given[1]}, {{"TZ", "Pacific/Kiritimati"},
                                                                     {"SOURCE_DATE_EPOCH", "86400"},
                                                                     {"HOME", path("home")},
                                                                     {"MTOOLSRC", path("mtoolsrc")},
                                                                     {"MTOOLS_LOWER_CASE", "1"},
                                                                     {"MTOOLS_NO_VFAT", "0"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole images are compared, so directory times, the serial number and unused sectors have
    // to agree, not just the files.
    EXPECT_EQ(read_file(path("first.img")), read_file(path("second.img")));
    // Every file dated the release's day, midnight; other pictures, another serial.
    const std::string dated = mtool("mdir", {"-i", path("first.img"), "::"}).out;
    size_t count = 0;
    for (size_t at = dated.find(" " PICSHOW_RELEASE_DATE "   0:00 \n"); at != std::string::npos;
         at = dated.find(" " PICSHOW_RELEASE_DATE "   0:00 \n", at + 1)) {
        ++count;
    }
    // The four files each disk starts with and the two pictures.
    EXPECT_EQ(count, 6u) << dated;
    // The same two pictures in the other order, so the serial must depend on their order and not
    // just on which they are.
    ASSERT_EQ(picprep({"--disk", path("other.img"), given[1], given[0]}).status, 0);
    const RunResult info = mtool("minfo", {"-i", path("first.img"), "::"});
    const RunResult other = mtool("minfo", {"-i", path("other.img"), "::"});
    auto serial = [](const std::string& text) {
        // The label "serial number: " has 15 characters and the number 8 hexadecimal digits, 23
        // together. A text without the label gives an empty string.
        const size_t at = text.find("serial number: ");
        return at == std::string::npos ? std::string() : text.substr(at, 23);
    };
    // Without this check, a serial missing from the first disk alone would pass as a difference
    // from the second.
    EXPECT_NE(serial(info.out), "");
    EXPECT_NE(serial(info.out), serial(other.out));
}

// True when an entry of `dir` has a name that begins with `prefix`.
bool holds(const std::string& dir, const std::string& prefix) {
    for (const std::string& name : list_dir(dir)) {
        // Starting the backward search at 0 allows a match at the beginning of the name and
        // nowhere else.
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(Disk, ASignalLeavesNoTemporaryFiles) {
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        names.push_back("p" + std::to_string(i) + ".bmp");
    }
    const std::vector<std::string> given = pictures(names);
    // SIGTERM once picprep has made the directory mtools works in (the empty disk it
    // measures first), and once it prepares the pictures in theirs.
    for (const char* phase : {"picprep-disk-", "picprep-pictures-"}) {
        SCOPED_TRACE(phase);
        // Each phase has an empty temporary directory of its own, so whatever is found there
        // afterwards was left by this run.
        const std::string tmp = path(phase);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        std::vector<std::string> args = {picprep_path(), "--disk", path("out.img")};
        args.insert(args.end(), given.begin(), given.end());
        // An inherited TMPDIR is taken out first: with two entries of one name in the environment,
        // which of them a program reads is not certain.
        std::vector<std::string> env = environment_without({"TMPDIR="});
        env.push_back("TMPDIR=" + tmp);
        pid_t child = 0;
        // Spawned directly, because the test needs the process id while picprep is still running.
        // posix_spawn returns an error number, with 0 for success.
        ASSERT_EQ(posix_spawn(&child, args[0].c_str(), nullptr, nullptr, exec_list(args).data(),
                              exec_list(env).data()),
                  0);
        int status = 0;
        // Looks every 100 microseconds until the directory appears. waitpid with WNOHANG returns 0
        // while the child runs, so the loop also ends when picprep finishes before the directory
        // was seen, and `status` then holds how it ended.
        while (!holds(tmp, phase) && waitpid(child, &status, WNOHANG) == 0) {
            usleep(100);
        }
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
        // Either picprep dies of the signal, or it had finished with success before the signal
        // could stop it. Cleaning up and then leaving with status 1 would fail here: the parent
        // has to see that a signal ended it.
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
        // This covers what the mtools programs wrote as well, since their files lie below the same
        // directory.
        EXPECT_EQ(list_dir(tmp), std::vector<std::string>{});
        if (file_exists(path("out.img"))) {
            expect_clean(path("out.img"), 360);
        }
    }
}

TEST_F(Disk, WhatIsMissingIsNamed) {
    const std::vector<std::string> given = pictures({"a.bmp"});
    // No mtools on the PATH.
    const RunResult no_tools =
        picprep({"--disk", path("out.img"), given[0]}, {{"PATH", path("nothing")}});
    EXPECT_EQ(no_tools.status, 1);
    EXPECT_EQ(no_tools.err,
              "picprep: --disk needs mtools' mformat and mcopy (Debian: apt install mtools)\n");
    // A picprep with no DOS programs near it names where it looked.
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    // The copy stands in a bin directory with no programs beside it. Both places named in the
    // message are found from there: share/picshow/dos and dos under the parent of bin, which is
    // `dir`.
    write_file(path("bin/picprep"), read_file(picprep_path()));
    // The copy needs the execute bit before it can be run.
    ASSERT_EQ(chmod(path("bin/picprep").c_str(), 0755), 0);
    const RunResult r = run_program(path("bin/picprep"), {"--disk", path("out.img"), given[0]});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "picprep: the DOS programs PICSHOW.COM and SCRSHOW.COM are in neither " + dir +
                         "/share/picshow/dos nor " + dir +
                         "/dos (they are built with bcc: see the README)\n");
    // Both runs above were given this image, and neither may leave a file behind.
    EXPECT_FALSE(file_exists(path("out.img")));
}

TEST_F(Disk, CommandLine) {
    // The arguments after the program's name, and the message without the "picprep: " before it
    // and the hint at --help after it.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Neither d.img nor the pictures are made here, so each of these errors has to be found from
    // the arguments alone, before a file is opened; otherwise the message would be about a missing
    // picture.
    const Case cases[] = {
        {{"--disk", "d.img"}, "no picture given"},
        {{"--disk", "d.img", "--disk-size", "400", "a.png"},
         "not a disk size (360, 720, 1200 or 1440): 400"},
        {{"--disk-size", "720", "a.png", "a.bmp"}, "--disk-size needs --disk"},
        {{"--disk", "d.img", "--out-dir", ".", "a.png"}, "--out-dir and --disk go apart"},
        {{"--disk", "d.img", "--previews", "a.png"}, "--previews and --disk go apart"},
        {{"--disk=", "a.png"}, "--disk needs a file name"},
    };
    for (const Case& c : cases) {
        const RunResult r = picprep(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, std::string("picprep: ") + c.message + " (see picprep --help)\n");
    }
}

}  // namespace
