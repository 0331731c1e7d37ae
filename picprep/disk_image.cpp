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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "picprep/names.h"
#include "services/signals.h"

const char* const mtools_configuration =
    "mtools_skip_check=1\n"
    "mtools_no_vfat=1\n"
    "mtools_lower_case=0\n"
    "mtools_name_numeric_tail=1\n"
    "mtools_fat_compatibility=0\n"
    "mtools_dotted_dir=0\n";

namespace {

constexpr int disk_sizes[] = {360, 720, 1200, 1440};
constexpr uint32_t fnv_offset = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
constexpr size_t boot_sector_size = 512;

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

uint32_t hashed(uint32_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * fnv_prime;
    }
    return hash;
}

uint32_t hashed_number(uint32_t hash, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(value >> (8 * i));
    }
    return hashed(hash, bytes, sizeof bytes);
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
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

uint32_t little16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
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

bool known_disk_size(int kilobytes) {
    for (int size : disk_sizes) {
        if (kilobytes == size) {
            return true;
        }
    }
    return false;
}

uint32_t volume_serial(int kilobytes, const std::vector<DiskFile>& files) {
    uint32_t hash = hashed_number(fnv_offset, uint64_t(kilobytes));
    for (const DiskFile& file : files) {
        hash = hashed_number(hash, file.name.size());
        hash = hashed(hash, reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size());
        hash = hashed_number(hash, file.bytes.size());
        hash = hashed(hash, file.bytes.data(), file.bytes.size());
    }
    return hash;
}

std::vector<ToolRun> image_runs(int kilobytes, uint32_t serial, const std::string& label,
                                const std::vector<DiskFile>& files) {
    std::vector<ToolRun> runs = {{"mformat",
                                  {"-C", "-f", std::to_string(kilobytes), "-N", hex8(serial), "-v",
                                   label, "-i", image_name, "::"}}};
    if (!files.empty()) {
        ToolRun copy{"mcopy", {"-i", image_name}};
        for (const DiskFile& file : files) {
            copy.arguments.push_back("./" + file.name);
        }
        copy.arguments.push_back("::");
        runs.push_back(copy);
    }
    return runs;
}

std::vector<std::string> mtools_environment(const std::string& dir) {
    return {"MTOOLSRC=" + dir + "/mtoolsrc", "HOME=" + dir, "TZ=UTC0", "LC_ALL=C",
            "SOURCE_DATE_EPOCH=" + std::to_string(release_time())};
}

int64_t release_time() {
    // PICSHOW_RELEASE_DATE is YYYY-MM-DD.
    const char* date = PICSHOW_RELEASE_DATE;
    const int year = std::atoi(date), month = std::atoi(date + 5), day = std::atoi(date + 8);
    const std::chrono::sys_days days{std::chrono::year{year} / month / day};
    return int64_t(days.time_since_epoch().count()) * 86400;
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
    if (image.size() < boot_sector_size) {
        return "mformat made no boot sector";
    }
    const uint32_t sector = little16(image, 11), per_cluster = image[13];
    const uint32_t reserved = little16(image, 14), fats = image[16];
    const uint32_t entries = little16(image, 17), sectors = little16(image, 19);
    const uint32_t per_fat = little16(image, 22);
    const uint32_t before_data = reserved + fats * per_fat + (entries * 32 + sector - 1) / sector;
    if (sector == 0 || per_cluster == 0 || sectors <= before_data) {
        return "mformat made a boot sector of no room";
    }
    // FAT12 has 1.5 bytes an entry, and the first two entries are not clusters.
    const uint32_t in_fat = per_fat * sector * 2 / 3 - 2;
    room->cluster_bytes = sector * per_cluster;
    room->clusters = std::min((sectors - before_data) / per_cluster, in_fat);
    room->root_entries = entries;
    return "";
}
