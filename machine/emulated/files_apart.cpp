// Keeping the files the machine writes on its own (the screenshot of the monitor)
// apart from the program's: a screenshot written over the file being shown, or over
// the plane image file being exported, would destroy it; and an export or a
// screenshot written into the file standard output writes to would have the console's
// output written over its first bytes. Each is refused before the mode switch. The
// file being shown is also known through another mount of its folder, by its size,
// time and bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "machine/emulated/pc1512.h"
#include "machine/machine.h"
#include "services/file_target.h"
#include "services/mirrored_file.h"

namespace {

int refuse(const char* name, const char* what) {
    std::fprintf(stderr, "%s: would overwrite %s\n", machine_shown_name(name), what);
    return 0;
}

bool is_file(const FileTarget& target, const struct stat& file) {
    return target.exists && target.device == file.st_dev && target.inode == file.st_ino;
}

// Standard output as a file that a second writer would overwrite: a regular file.
// A pipe, a terminal or a device takes the bytes in the order they come.
bool console_is_file(struct stat* console) {
    return fstat(STDOUT_FILENO, console) == 0 && S_ISREG(console->st_mode);
}

}  // namespace

// The export's name is walked only when there is something it could meet: a run
// without a screenshot whose standard output is no file costs one fstat.
int16_t machine_files_apart(FILE* input, const char* input_kind, const char* export_name,
                            int16_t console_used) {
    const char* screenshot =
        machine.screenshot_path.empty() ? nullptr : machine.screenshot_path.c_str();
    struct stat console {};
    const bool console_file = console_used && console_is_file(&console);
    if (screenshot == nullptr && !console_file) {
        return 1;
    }
    const FileTarget shot = screenshot != nullptr ? find_file_target(screenshot) : FileTarget{};
    const FileTarget exported =
        export_name != nullptr ? find_file_target(export_name) : FileTarget{};
    struct stat read {};
    if (screenshot != nullptr && fstat(fileno(input), &read) == 0 &&
        (is_file(shot, read) || (shot.exists && mirrors_open_file(fileno(input), screenshot)))) {
        return refuse(screenshot, input_kind);
    }
    if (screenshot != nullptr && export_name != nullptr && same_file_target(shot, exported)) {
        return refuse(screenshot, "the plane image file");
    }
    if (console_file && export_name != nullptr && is_file(exported, console)) {
        return refuse(export_name, "standard output");
    }
    if (console_file && screenshot != nullptr && is_file(shot, console)) {
        return refuse(screenshot, "standard output");
    }
    return 1;
}
