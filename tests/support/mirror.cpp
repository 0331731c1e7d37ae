// Mirrors for the tests: bindfs where it is installed and FUSE can mount, and copies
// that carry the file's time, which stand in for one anywhere.
#include "tests/support/mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/programs.h"

namespace {

// A name quoted for the shell.
std::string quoted(const std::string& name) {
    std::string out = "'";
    for (char c : name) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

MirrorMount::MirrorMount(const std::string& folder, const std::string& point) : mount_point(point) {
    mounted = access("/usr/bin/bindfs", X_OK) == 0 && access("/dev/fuse", R_OK | W_OK) == 0 &&
              mkdir(point.c_str(), 0755) == 0 &&
              // bindfs stays in the background serving the mount: it is started from this
              // process, not through run_program's pipes, which it would hold open.
              std::system(("/usr/bin/bindfs " + quoted(folder) + " " + quoted(point) +
                           " </dev/null >/dev/null 2>&1")
                              .c_str()) == 0;
}

MirrorMount::~MirrorMount() {
    if (mounted) {
        const char* unmount =
            access("/bin/fusermount", X_OK) == 0 ? "/bin/fusermount" : "/bin/fusermount3";
        run_program(unmount, {"-u", mount_point});
    }
}

void copy_with_time(const std::string& from, const std::string& to) {
    write_file(to, read_file(from));
    struct stat status {};
    if (stat(from.c_str(), &status) == 0) {
        const timespec times[2] = {status.st_atim, status.st_mtim};
        utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
}
