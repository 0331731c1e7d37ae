// Runs the built programs in a child process with pipes for its three streams, and
// reads the files and screenshots they write.
#include "tests/support/programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// run_program starts a child with pipes for its standard streams, lets pump feed and drain them,
// then collects the exit status; as_ordinary_user uses it to probe for user namespaces.
// environment_without and exec_list prepare the lists an exec call takes. The other helpers handle
// temporary directories, move whole byte vectors to and from files, descriptors and streams, and
// decode an indexed PNG into palette and pixels. A PNG that can't be read comes back with ok
// false, while make_temp_dir aborts on failure.
extern char** environ;

namespace {

// Changes the environment of the calling process, so it belongs after the fork. Entries apply in
// order, and a later one for the same name wins.
void apply_env(const std::vector<Env>& env) {
    for (const Env& e : env) {
        if (e.value.empty()) {
            unsetenv(e.name.c_str());
        } else {
            setenv(e.name.c_str(), e.value.c_str(), 1);
        }
    }
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<Env>& env, int in, int out, int err) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The programs run headless unless a test asks otherwise.
    setenv("PC1512_DISPLAY", "none", 1);
    unsetenv("PC1512_MACHINE");
    unsetenv("PC1512_SCREENSHOT");
    // Comes after the defaults above so that a test's own entries override them.
    apply_env(env);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 is the shell's status for a command not found. _exit
    // skips exit handlers and leaves unflushed the stdio buffers copied from the parent, whose
    // text could otherwise appear twice.
    _exit(127);
}

// Feeds the input and collects both outputs until the child closes them.
void pump(int in, int out, int err, const std::string& input, RunResult* result) {
    size_t written = 0;
    // With nothing to send, closing at once gives the child its end of file.
    if (input.empty()) {
        close(in);
        in = -1;
    }
    while (out >= 0 || err >= 0) {
        // poll passes over negative descriptors, so a closed stream keeps its slot and reports no
        // events. Both outputs are watched together because reading one to its end first could
        // hang on a child blocked writing to the other.
        pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            break;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out : err;
            // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the
            // read then returns 0 and retires the descriptor.
            if (fd >= 0 && fds[i].revents) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fd);
                    fd = -1;
                } else {
                    (i == 0 ? result->out : result->err).append(buffer, size_t(got));
                }
            }
        }
        if (in >= 0 && fds[2].revents) {
            const ssize_t put = write(in, input.data() + written, input.size() - written);
            // A failed write, as when the child has closed its input, ends the feeding but not the
            // collecting. The count grows only after a positive result.
            if (put <= 0 || (written += size_t(put)) == input.size()) {
                close(in);
                in = -1;
            }
        }
    }
    // The child can close both outputs before it has taken all its input.
    if (in >= 0) {
        close(in);
    }
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<Env>& env, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        // The default status of -1 can't be mistaken for a child's, which is 0 or more.
        return {};
    }
    // Writing to a child that has stopped reading must return an error to pump instead of killing
    // the test process. The setting lasts after the call, and the child inherits it through exec.
    signal(SIGPIPE, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) {
        // If the child kept the writing end of its own input, it would never meet the end of file
        // there.
        close(in[1]);
        close(out[0]);
        close(err[0]);
        exec_child(program, args, env, in[0], out[1], err[1]);
    }
    // The parent must drop its copies of the child's ends, or pump would wait forever for the
    // outputs to close.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    pump(in[1], out[0], err[0], input, &result);
    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    // A child killed by signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> environment_without(const std::vector<std::string>& dropped) {
    std::vector<std::string> kept;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only a match at the very start counts: "PATH=" drops PATH but keeps PATHEXT. An empty
        // string in the list would drop everything.
        if (std::none_of(dropped.begin(), dropped.end(),
                         [&](const std::string& d) { return entry.rfind(d, 0) == 0; })) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::vector<char*> exec_list(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (std::string& s : strings) {
        list.push_back(s.data());
    }
    list.push_back(nullptr);
    return list;
}

std::vector<std::string> as_ordinary_user() {
    if (geteuid() != 0) {
        return {};
    }
    // Actually tries a namespace, since the tool may be installed where the system refuses them. A
    // missing tool also ends here, as status 127.
    const RunResult probe = run_program("/usr/bin/unshare", {"--user", "/bin/true"});
    if (probe.status != 0) {
        return {"unavailable"};
    }
    return {"--user"};
}

std::string make_temp_dir() {
    // mkdtemp replaces the six X's in place, so the same string then holds the directory's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "picshow-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

void remove_tree(const std::string& path) {
    // The error_code overload doesn't throw on a file system error, so a failed removal doesn't
    // disturb the test.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_and_close(int fd, const Bytes& bytes) {
    size_t done = 0;
    // A pipe may take fewer bytes than offered, so the rest is offered again.
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            break;
        }
        done += size_t(put);
    }
    close(fd);
}

Bytes read_file(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A file that can't be opened reads like an empty one; file_exists can tell a missing file
        // apart.
        return bytes;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

bool file_exists(const std::string& path) {
    struct stat status {};
    // lstat doesn't follow links, so a symbolic link counts even when its target is gone.
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::FILE* stream_of(const Bytes& bytes) {
    // The file has no lasting name and disappears when the stream is closed.
    std::FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

Screenshot read_screenshot(const std::string& path) {
    Screenshot shot;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return shot;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must precede the reading calls. A new
    // Screenshot is returned because shot may be half filled, and locals changed after setjmp
    // can't be relied on.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return Screenshot{};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    shot.width = png_get_image_width(png, info);
    shot.height = png_get_image_height(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // The pixel buffer below has one byte per pixel, which fits only 8-bit indexed images.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_bit_depth(png, info) != 8 || !png_get_PLTE(png, info, &colours, &count)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return Screenshot{};
    }
    for (int i = 0; i < count; ++i) {
        shot.palette.push_back(uint32_t(colours[i].red) << 16 | uint32_t(colours[i].green) << 8 |
                               colours[i].blue);
    }
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    shot.has_phys = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    shot.phys_x = x;
    shot.phys_y = y;
    shot.pixels.resize(size_t(shot.width) * shot.height);
    for (uint32_t row = 0; row < shot.height; ++row) {
        png_read_row(png, shot.pixels.data() + size_t(row) * shot.width, nullptr);
    }
    // Reads the chunks after the image data, so damage there also takes the error path. Only then
    // is ok set.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    shot.ok = true;
    return shot;
}
