// The failure dialog for runs without a terminal. Standard error is replaced by a
// stream that writes each message through to descriptor 2 as before and keeps a
// copy; at exit the copy, if any, is shown with SDL2's message box, SDL2 opened with
// dlopen as the window opens it, so that runs with a terminal never map it. It shows
// only when the run fails. The dialog blocks until its button (Enter, Escape) or its
// close ends it, and the program then ends with the status it had.
#include "presentation/message_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if PICSHOW_WINDOW
#include <SDL.h>

#include "presentation/loaded_library.h"
#endif

namespace {

#if PICSHOW_WINDOW

constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// A failure is one line; a few more fit, and the rest still goes to stderr. Fixed
// memory: "Out of memory" passes through here too.
char captured[2048];
size_t captured_length = 0;
char program_name[64];

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// A process started from a terminal has it as its controlling terminal, even with
// all three standard streams redirected; one started by the desktop has none.
bool has_controlling_terminal() {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return false;
    }
    close(tty);
    return true;
}

bool dialog_wanted() {
    const char* display = std::getenv("PC1512_DISPLAY");
    const bool window_allowed =
        display == nullptr || display[0] == '\0' || std::strcmp(display, "window") == 0;
    return window_allowed && (is_set("DISPLAY") || is_set("WAYLAND_DISPLAY")) &&
           !isatty(STDERR_FILENO) && !has_controlling_terminal();
}

// The stream's write: every byte to descriptor 2, as the standard stream would, and
// a copy for the dialog. A failed write fails the stream as it did before.
ssize_t write_through(void*, const char* bytes, size_t length) {
    const size_t kept = std::min(length, sizeof captured - captured_length);
    std::memcpy(captured + captured_length, bytes, kept);
    captured_length += kept;
    size_t done = 0;
    while (done < length) {
        const ssize_t written = write(STDERR_FILENO, bytes + done, length - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return -1;
        }
        done += size_t(written);
    }
    return ssize_t(length);
}

// At exit with a failure: the copied lines in a dialog titled with the program and
// the last line, the failure's own (a library's warning may come before it). A run
// that succeeds shows nothing, whatever a library printed. Without SDL2, or when the
// dialog cannot be shown, stderr had the message anyway.
void show_captured(int status, void*) {
    if (status == 0 || captured_length == 0) {
        return;
    }
    std::string text(captured, captured_length);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const size_t last_line = text.rfind('\n');
    const std::string title = std::string(program_name) + ": " +
                              (last_line == std::string::npos ? text : text.substr(last_line + 1));
    char reason[256];
    void* library = open_library(sdl_library, reason);
    decltype(&SDL_ShowSimpleMessageBox) show = nullptr;
    if (library != nullptr && look_up(library, "SDL_ShowSimpleMessageBox", &show)) {
        show(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr);
    }
}

#endif

}  // namespace

void message_dialog_arm(const char* program) {
#if PICSHOW_WINDOW
    static bool armed = false;
    if (armed || !dialog_wanted()) {
        return;
    }
    cookie_io_functions_t functions{nullptr, write_through, nullptr, nullptr};
    std::FILE* copying = fopencookie(nullptr, "w", functions);
    if (copying == nullptr) {
        return;
    }
    // Unbuffered, as standard error is: each message goes out in one write.
    std::setvbuf(copying, nullptr, _IONBF, 0);
    std::snprintf(program_name, sizeof program_name, "%.*s", int(std::strcspn(program, " ")),
                  program);
    armed = true;
    stderr = copying;
    // on_exit, unlike atexit, hands over the exit status.
    on_exit(show_captured, nullptr);
#else
    (void)program;
#endif
}
