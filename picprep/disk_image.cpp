// Floppy images through mtools. Each run is started with execve's argument vector
// (no shell) in a private directory that holds the files under their 8.3 names, with
// an environment of our own, so that neither a picture's name nor the user's mtools
// settings can change what lands on the disk.
#include "picprep/disk_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "picprep/names.h"
#include "services/signals.h"

namespace {

// The private directories in use, each "" when free, for a fatal signal to remove:
// made and removed by the main thread alone.
char private_dirs[2][4096];

// Removes the files of `dir` and `dir` itself, async-signal-safely: it holds files
// only, each name read from the directory's own entries.
void remove_flat_dir(const char* dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char entries[4096];
    // Removing entries while reading them may pass some over: read again until none
    // is left but "." and "..".
    for (int round = 0; round < 8 && rmdir(dir) != 0; ++round) {
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = getdents64(fd, entries, sizeof entries)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                    unlinkat(fd, name, 0);
                }
                at += entry->d_reclen;
            }
        }
    }
    close(fd);
}

// The mtools program running now, which a fatal signal ends first, so that it
// writes nothing into a directory being removed.
volatile pid_t running_tool = 0;

void remove_private_dirs_at_signal() {
    if (running_tool > 0) {
        kill(running_tool, SIGKILL);
        waitpid(running_tool, nullptr, 0);
    }
    for (char* dir : private_dirs) {
        if (dir[0] != '\0') {
            remove_flat_dir(dir);
        }
    }
}

std::string tool_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) {
        list.push_back(s.data());
    }
    list.push_back(nullptr);
    return list;
}

bool write_whole(const std::string& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), std::streamsize(size));
    out.close();
    return bool(out);
}

// Runs one tool in `dir` with standard input from /dev/null and its output into
// dir/tool.log; returns "" or the message.
std::string run_tool(const ToolRun& run, const std::string& dir) {
    const std::string program = tool_path(run.tool);
    if (program.empty()) {
        return run.tool + " is not installed (Debian: apt install mtools)";
    }
    std::vector<std::string> arguments = {run.tool};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<std::string> environment = mtools_environment(dir);
    const std::string log = dir + "/tool.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t child = 0;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr,
                                  pointers(arguments).data(), pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return program + ": " + std::strerror(error);
    }
    running_tool = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    running_tool = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    if (WIFSIGNALED(status)) {
        return run.tool + ": " + strsignal(WTERMSIG(status));
    }
    std::vector<uint8_t> said;
    read_whole_file(log, &said);
    const std::string text(said.begin(), said.end());
    return run.tool + " failed" + (text.empty() ? "" : ": " + printable_text(text));
}

}  // namespace

bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string make_private_dir(const char* prefix) {
    static const bool hooked = (machine_at_fatal_signal(remove_private_dirs_at_signal), true);
    (void)hooked;
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // The name is made in its slot, so that a signal at any point finds it there.
    for (char* slot : private_dirs) {
        if (slot[0] == '\0' && pattern.size() < sizeof private_dirs[0]) {
            std::memcpy(slot, pattern.c_str(), pattern.size() + 1);
            if (mkdtemp(slot) == nullptr) {
                slot[0] = '\0';
                return "";
            }
            std::error_code ignored;
            return std::filesystem::absolute(slot, ignored).string();
        }
    }
    errno = EMFILE;
    return "";
}

void remove_private_dir(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    for (char* slot : private_dirs) {
        if (slot[0] != '\0' && std::filesystem::absolute(slot, ignored) == dir) {
            slot[0] = '\0';
        }
    }
}

bool mtools_found() {
    return !tool_path("mformat").empty() && !tool_path("mcopy").empty();
}

std::string make_image(int kilobytes, const std::string& label, const std::vector<DiskFile>& files,
                       std::vector<uint8_t>* image) {
    const std::string dir = make_private_dir("picprep-disk");
    if (dir.empty()) {
        return std::string("a temporary directory: ") + std::strerror(errno);
    }
    std::string message;
    if (!write_whole(dir + "/mtoolsrc", mtools_configuration, std::strlen(mtools_configuration))) {
        message = dir + ": cannot be written";
    }
    for (size_t i = 0; i < files.size() && message.empty(); ++i) {
        if (!write_whole(dir + "/" + files[i].name, files[i].bytes.data(), files[i].bytes.size())) {
            message = dir + ": cannot be written";
        }
    }
    for (const ToolRun& run :
         image_runs(kilobytes, volume_serial(kilobytes, files), label, files)) {
        message = message.empty() ? run_tool(run, dir) : message;
    }
    if (message.empty() && !read_whole_file(dir + "/" + image_name, image)) {
        message = "the image cannot be read back";
    }
    remove_private_dir(dir);
    return message;
}

std::string disk_room(int kilobytes, DiskRoom* room) {
    std::vector<uint8_t> image;
    const std::string message = make_image(kilobytes, "EMPTY", {}, &image);
    if (!message.empty()) {
        return message;
    }
    if (!room_of_empty_image(image, room)) {
        return "mformat made a boot sector of no room";
    }
    return "";
}
