// The emulated monitor's window. SDL2 is opened with dlopen the first time a window
// is asked for and its few functions are looked up by name, so a headless run never
// maps the library and a machine without it still runs every program headless.
// Without SDL2's headers at build time only the headless half is built.
#include "presentation/monitor_window.h"

#include <cstdio>

bool monitor_window_shown = false;

#if PICSHOW_WINDOW

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "machine/emulated/pc1512.h"
#include "presentation/loaded_library.h"
#include "presentation/monitor_picture.h"
#include "services/signals.h"

namespace {

constexpr const char* sdl_library = "libSDL2-2.0.so.0";
constexpr const char* x_library = "libX11.so.6";

// The monitor's picture is 4:3. The window opens at 960 × 720 where the desktop has
// room for it, else at 640 × 480, and keeps the picture 4:3 at any size, with black
// bars where the window's shape differs.
constexpr int large_width = 960;
constexpr int large_height = 720;
constexpr int small_width = 640;
constexpr int small_height = 480;

// The largest picture the frame holds: four times the screen across, at 4:3. A
// larger window gets its picture scaled up from this size by the renderer, so that
// the frame and its texture stay under 20 MB each however large the window is made.
constexpr int largest_picture_width = 4 * screen_width;
constexpr int largest_picture_height =
    largest_picture_width * monitor_aspect_height / monitor_aspect_width;

// The video drivers that show a window on a desktop. SDL_VIDEODRIVER may name others
// (dummy, offscreen, evdev) that show nothing: a wait in such a window would never
// end, so they count as no desktop.
constexpr const char* desktop_drivers[] = {"x11", "wayland"};

// How long the trial of SDL2's Wayland start-up may take; a compositor answers in
// milliseconds.
constexpr int trial_ms = 3000;
constexpr int trial_poll_ms = 5;

constexpr long repaint_interval_ns = 33'000'000;  // about 30 pictures a second
constexpr unsigned writes_between_clock_checks = 1024;
constexpr int key_poll_ms = 15;

// The SDL2 functions the window uses, looked up in the loaded library.
struct Sdl {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_Init) Init;
    decltype(&SDL_Quit) Quit;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
    decltype(&SDL_GetDisplayUsableBounds) GetDisplayUsableBounds;
    decltype(&SDL_CreateWindow) CreateWindow;
    decltype(&SDL_DestroyWindow) DestroyWindow;
    decltype(&SDL_ShowWindow) ShowWindow;
    decltype(&SDL_GetWindowFlags) GetWindowFlags;
    decltype(&SDL_SetWindowFullscreen) SetWindowFullscreen;
    decltype(&SDL_CreateRenderer) CreateRenderer;
    decltype(&SDL_DestroyRenderer) DestroyRenderer;
    decltype(&SDL_GetRendererOutputSize) GetRendererOutputSize;
    decltype(&SDL_CreateTexture) CreateTexture;
    decltype(&SDL_DestroyTexture) DestroyTexture;
    decltype(&SDL_UpdateTexture) UpdateTexture;
    decltype(&SDL_SetRenderDrawColor) SetRenderDrawColor;
    decltype(&SDL_RenderClear) RenderClear;
    decltype(&SDL_RenderCopy) RenderCopy;
    decltype(&SDL_RenderPresent) RenderPresent;
    decltype(&SDL_PollEvent) PollEvent;
    decltype(&SDL_PumpEvents) PumpEvents;
};

struct Frame {
    int width = 0, height = 0;                  // the window's drawable area
    SDL_Rect shown{};                           // where the 4:3 picture lies in it
    int picture_width = 0, picture_height = 0;  // the picture as scaled here
    PictureScale scale;
    std::vector<uint32_t> pixels;  // the picture
};

struct Monitor {
    bool sdl_ready = false;
    Sdl sdl{};
    std::string title;
    int opening_width = small_width, opening_height = small_height;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    Frame frame;
    unsigned writes = 0;
    timespec last_paint{};
};

Monitor monitor;

// The libraries under SDL2 (Xlib, libwayland, libdecor) print lines of their own on
// standard error, even on runs that go well ("Xlib: extension "RANDR" missing").
// Standard error carries the programs' messages only, so it is held by /dev/null for
// the length of each call into SDL2; `loud_error` is the real one meanwhile.
int null_output = -1;
int loud_error = -1;
int quiet_depth = 0;

struct Quiet {
    Quiet() {
        if (quiet_depth++ != 0) {
            return;
        }
        if (null_output < 0) {
            null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        loud_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (null_output >= 0 && loud_error >= 0) {
            dup2(null_output, STDERR_FILENO);
        }
    }
    ~Quiet() {
        if (--quiet_depth == 0 && loud_error >= 0) {
            dup2(loud_error, STDERR_FILENO);
            close(loud_error);
            loud_error = -1;
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

bool load_sdl(char* reason) {
    Quiet quiet;
    void* library = open_library(sdl_library, reason);
    if (library == nullptr) {
        return false;
    }
    Sdl& s = monitor.sdl;
    const bool found =
        look_up(library, "SDL_SetHint", &s.SetHint) && look_up(library, "SDL_Init", &s.Init) &&
        look_up(library, "SDL_Quit", &s.Quit) && look_up(library, "SDL_GetError", &s.GetError) &&
        look_up(library, "SDL_GetCurrentVideoDriver", &s.GetCurrentVideoDriver) &&
        look_up(library, "SDL_GetDisplayUsableBounds", &s.GetDisplayUsableBounds) &&
        look_up(library, "SDL_CreateWindow", &s.CreateWindow) &&
        look_up(library, "SDL_DestroyWindow", &s.DestroyWindow) &&
        look_up(library, "SDL_ShowWindow", &s.ShowWindow) &&
        look_up(library, "SDL_GetWindowFlags", &s.GetWindowFlags) &&
        look_up(library, "SDL_SetWindowFullscreen", &s.SetWindowFullscreen) &&
        look_up(library, "SDL_CreateRenderer", &s.CreateRenderer) &&
        look_up(library, "SDL_DestroyRenderer", &s.DestroyRenderer) &&
        look_up(library, "SDL_GetRendererOutputSize", &s.GetRendererOutputSize) &&
        look_up(library, "SDL_CreateTexture", &s.CreateTexture) &&
        look_up(library, "SDL_DestroyTexture", &s.DestroyTexture) &&
        look_up(library, "SDL_UpdateTexture", &s.UpdateTexture) &&
        look_up(library, "SDL_SetRenderDrawColor", &s.SetRenderDrawColor) &&
        look_up(library, "SDL_RenderClear", &s.RenderClear) &&
        look_up(library, "SDL_RenderCopy", &s.RenderCopy) &&
        look_up(library, "SDL_RenderPresent", &s.RenderPresent) &&
        look_up(library, "SDL_PollEvent", &s.PollEvent) &&
        look_up(library, "SDL_PumpEvents", &s.PumpEvents);
    if (!found) {
        note_missing_function(sdl_library, reason);
    }
    return found;
}

// The X library ends the process itself when the server goes away, leaving the
// terminal as the key wait set it. This handler puts the host back first and ends
// with one line and status 1; it never returns to the X library.
int x_server_gone(void*) {
    machine_run_exit_hooks();
    static const char message[] = "Lost the connection to the X server\n";
    const int error = loud_error >= 0 ? loud_error : STDERR_FILENO;
    ssize_t written = write(error, message, sizeof message - 1);
    (void)written;
    _exit(1);
}

// SDL2 loaded the X library for its X11 driver; its error handler is set here,
// after SDL2's own, so that ours is the one the library calls.
void handle_x_server_loss() {
    void* library = dlopen(x_library, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return;  // not on X11
    }
    using Handler = int (*)(void*);
    using SetHandler = Handler (*)(Handler);
    SetHandler set_handler = nullptr;
    if (look_up(library, "XSetIOErrorHandler", &set_handler)) {
        set_handler(x_server_gone);
    }
    dlclose(library);
}

// 960 × 720 when the desktop's usable area holds it, else 640 × 480.
void choose_opening_size() {
    SDL_Rect usable{};
    const bool large = monitor.sdl.GetDisplayUsableBounds(0, &usable) == 0 &&
                       usable.w >= large_width && usable.h >= large_height;
    monitor.opening_width = large ? large_width : small_width;
    monitor.opening_height = large ? large_height : small_height;
}

void destroy_window() {
    const Sdl& s = monitor.sdl;
    Quiet quiet;
    if (monitor.texture != nullptr)
        s.DestroyTexture(monitor.texture);
    if (monitor.renderer != nullptr)
        s.DestroyRenderer(monitor.renderer);
    if (monitor.window != nullptr)
        s.DestroyWindow(monitor.window);
    monitor.texture = nullptr;
    monitor.renderer = nullptr;
    monitor.window = nullptr;
    monitor.frame.width = 0;
    monitor_window_shown = false;
}

// A hidden, resizable window with the software renderer, which copies the scaled
// picture as it is and needs no graphics driver. The streaming texture that holds
// the picture is made at the drawable area's size by the first paint.
bool create_window() {
    const Sdl& s = monitor.sdl;
    Quiet quiet;
    monitor.window = s.CreateWindow(
        monitor.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        monitor.opening_width, monitor.opening_height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (monitor.window != nullptr) {
        monitor.renderer = s.CreateRenderer(monitor.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (monitor.renderer == nullptr) {
        destroy_window();
        return false;
    }
    return true;
}

// Lays out a frame for a drawable area: the largest 4:3 picture that fits, centred,
// made here at that size up to the largest picture, and beyond it at that size.
void lay_out(Frame* f, int width, int height) {
    int shown_width = 0, shown_height = 0;
    fit_picture(width, height, &shown_width, &shown_height);
    f->width = width;
    f->height = height;
    f->shown = {(width - shown_width) / 2, (height - shown_height) / 2, shown_width, shown_height};
    f->picture_width = shown_width;
    f->picture_height = shown_height;
    if (shown_width > largest_picture_width || shown_height > largest_picture_height) {
        fit_picture(largest_picture_width, largest_picture_height, &f->picture_width,
                    &f->picture_height);
    }
    plan_picture(&f->scale, f->picture_width, f->picture_height);
    f->pixels.assign(size_t(f->picture_width) * size_t(f->picture_height), 0xFF000000u);
}

// Scales the screen into the frame's picture.
void scale_screen(Frame* f) {
    const std::vector<uint8_t> colours = machine_screen_colours();
    scale_picture(&f->scale, colours.data(), f->pixels.data(), size_t(f->picture_width));
}

// Makes the frame and its texture follow the drawable area's size.
bool follow_window_size() {
    const Sdl& s = monitor.sdl;
    int width = 0, height = 0;
    if (s.GetRendererOutputSize(monitor.renderer, &width, &height) != 0 || width <= 0 ||
        height <= 0) {
        return false;
    }
    if (monitor.texture != nullptr && width == monitor.frame.width &&
        height == monitor.frame.height) {
        return true;
    }
    if (monitor.texture != nullptr) {
        Quiet quiet;
        s.DestroyTexture(monitor.texture);
    }
    lay_out(&monitor.frame, width, height);
    Quiet quiet;
    monitor.texture =
        s.CreateTexture(monitor.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                        monitor.frame.picture_width, monitor.frame.picture_height);
    return monitor.texture != nullptr;
}

// Takes the picture the monitor shows now and puts it in the window, between black
// bars; at the picture's own size the renderer copies it pixel for pixel.
void repaint() {
    const Sdl& s = monitor.sdl;
    if (!follow_window_size()) {
        return;
    }
    scale_screen(&monitor.frame);
    Quiet quiet;
    s.UpdateTexture(monitor.texture, nullptr, monitor.frame.pixels.data(),
                    monitor.frame.picture_width * int(sizeof(uint32_t)));
    s.SetRenderDrawColor(monitor.renderer, 0, 0, 0, 0xFF);
    s.RenderClear(monitor.renderer);
    s.RenderCopy(monitor.renderer, monitor.texture, nullptr, &monitor.frame.shown);
    s.RenderPresent(monitor.renderer);
    clock_gettime(CLOCK_MONOTONIC, &monitor.last_paint);
}

long nanoseconds_since(const timespec& then) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1'000'000'000L + (now.tv_nsec - then.tv_nsec);
}

bool is_enter(SDL_Scancode key) {
    return key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER;
}

// True for a key that gives the PC a keystroke: letters, digits, punctuation, Enter,
// Escape, space, Tab, Backspace, the function, cursor and editing keys and the
// keypad. Shift, Ctrl, Alt, Super and the lock keys alone give none, and a key held
// with Alt or Super belongs to the window manager (Alt+Tab) or to the window itself.
bool gives_keystroke(const SDL_Keysym& key) {
    if (key.mod & (KMOD_ALT | KMOD_GUI)) {
        return false;
    }
    switch (key.scancode) {
        case SDL_SCANCODE_CAPSLOCK:
        case SDL_SCANCODE_PRINTSCREEN:
        case SDL_SCANCODE_SCROLLLOCK:
        case SDL_SCANCODE_PAUSE:
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return false;
        default:
            return (key.scancode >= SDL_SCANCODE_A && key.scancode <= SDL_SCANCODE_KP_PERIOD) ||
                   key.scancode == SDL_SCANCODE_NONUSBACKSLASH;
    }
}

// Alt+Enter switches between the window and the whole screen, as DOS emulators do.
void toggle_full_screen() {
    const Sdl& s = monitor.sdl;
    Quiet quiet;
    const bool full = s.GetWindowFlags(monitor.window) & SDL_WINDOW_FULLSCREEN;
    s.SetWindowFullscreen(monitor.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// The video driver SDL2 tries first: SDL_VIDEODRIVER's first name when it is set,
// else x11 where there is an X display and wayland otherwise (never a framebuffer
// console or an offscreen surface).
const char* first_driver() {
    static std::string first;
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (named != nullptr && named[0] != '\0') {
        first = std::string(named).substr(0, std::string(named).find(','));
        return first.c_str();
    }
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0' ? "x11" : "wayland";
}

// What the child of the trial does: the start-up as the program will do it.
[[noreturn]] void try_start_up() {
    const Sdl& s = monitor.sdl;
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    // A crash ends the child by its signal, whatever handler the program holds.
    for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        signal(crash, SIG_DFL);
    }
    SDL_Window* window = nullptr;
    const bool started = s.Init(SDL_INIT_VIDEO) == 0 && s.GetCurrentVideoDriver() != nullptr &&
                         (window = s.CreateWindow("", 0, 0, small_width, small_height,
                                                  SDL_WINDOW_HIDDEN)) != nullptr &&
                         s.CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) != nullptr;
    _exit(started ? 0 : 1);
}

// SDL2's Wayland start-up trusts the compositor: a socket that answers with anything
// else, or a compositor it does not expect, ends it by SIGSEGV, and one that never
// answers hangs it. It is tried first in a child process, so that such a desktop only
// makes the run go on without a window, as a dead X display does. A socket handed
// over whole (WAYLAND_SOCKET) is one connection and cannot be tried twice.
bool wayland_start_up_survives(char* reason) {
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed != nullptr && handed[0] != '\0') {
        return true;
    }
    const pid_t child = fork();
    if (child == 0) {
        try_start_up();
    }
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; child > 0 && ended == 0 && waited < trial_ms; waited += trial_poll_ms) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            poll(nullptr, 0, trial_poll_ms);
        }
    }
    if (child > 0 && ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        std::snprintf(reason, 256, "the Wayland display did not answer SDL2 in %d s",
                      trial_ms / 1000);
        return false;
    }
    if (child < 0 || ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::snprintf(reason, 256, "SDL2 could not start on the Wayland display%s",
                      ended == child && WIFSIGNALED(status) ? " (it crashed)" : "");
        return false;
    }
    return true;
}

bool shows_windows(const char* driver, char* reason) {
    for (const char* desktop : desktop_drivers) {
        if (driver != nullptr && std::strcmp(driver, desktop) == 0) {
            return true;
        }
    }
    std::snprintf(reason, 256, "the video driver %s shows no window on a desktop",
                  driver != nullptr ? driver : "(none)");
    return false;
}

bool next_event(SDL_Event* event) {
    Quiet quiet;
    return monitor.sdl.PollEvent(event) != 0;
}

// Handles what is waiting in the window's queue; true once a key that gives a
// keystroke has been pressed in the window or the window has been closed.
bool window_ends_wait() {
    SDL_Event event;
    while (next_event(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                return true;
            case SDL_KEYDOWN:
                if (is_enter(event.key.keysym.scancode) && (event.key.keysym.mod & KMOD_ALT)) {
                    if (!event.key.repeat)
                        toggle_full_screen();
                } else if (gives_keystroke(event.key.keysym)) {
                    return true;
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    return true;
                }
                if (event.window.event == SDL_WINDOWEVENT_SHOWN ||
                    event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    repaint();
                }
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

int monitor_window_prepare(const char* title, char* reason) {
    monitor.title = title;
    if (!load_sdl(reason)) {
        return 0;
    }
    const Sdl& s = monitor.sdl;
    const char* driver = first_driver();
    // Ctrl-C on the terminal must still end the program as it does headless.
    s.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    s.SetHint(SDL_HINT_VIDEODRIVER, driver);
    // The software renderer draws straight into the window's own framebuffer (shared
    // memory on X11), not through an OpenGL texture of the window's size that would
    // load Mesa and keep several more copies of the window.
    s.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (strcasecmp(driver, "wayland") == 0 && !wayland_start_up_survives(reason)) {
        return 0;
    }
    Quiet quiet;
    if (s.Init(SDL_INIT_VIDEO) != 0) {
        std::snprintf(reason, 256, "%s", s.GetError());
        s.Quit();
        return 0;
    }
    if (!shows_windows(s.GetCurrentVideoDriver(), reason)) {
        s.Quit();
        return 0;
    }
    handle_x_server_loss();
    choose_opening_size();
    if (!create_window()) {
        std::snprintf(reason, 256, "%s", s.GetError());
        s.Quit();
        return 0;
    }
    monitor.sdl_ready = true;
    return 1;
}

void monitor_window_mode_set(bool graphics) {
    if (!monitor.sdl_ready) {
        return;
    }
    if (!graphics) {
        destroy_window();
        return;
    }
    if (monitor.window == nullptr && !create_window()) {
        return;  // the desktop went away since power-on: go on headless
    }
    {
        Quiet quiet;
        monitor.sdl.ShowWindow(monitor.window);
    }
    monitor_window_shown = true;
    repaint();
}

void monitor_window_video_written(unsigned bytes) {
    const unsigned before = monitor.writes;
    monitor.writes += bytes;
    if (monitor.writes / writes_between_clock_checks == before / writes_between_clock_checks ||
        nanoseconds_since(monitor.last_paint) < repaint_interval_ns) {
        return;
    }
    {
        Quiet quiet;
        monitor.sdl.PumpEvents();  // keys stay queued for the key wait
    }
    repaint();
}

int monitor_window_wait_key(int fd) {
    repaint();
    for (;;) {
        if (window_ends_wait()) {
            return 0;
        }
        pollfd input{fd, POLLIN, 0};
        if (poll(&input, fd >= 0 ? 1 : 0, key_poll_ms) > 0) {
            return 1;  // a byte, the end of input or an error: all count as a key
        }
    }
}

void monitor_window_release() {
    if (!monitor.sdl_ready) {
        return;
    }
    destroy_window();
    Quiet quiet;
    monitor.sdl.Quit();
    monitor.sdl_ready = false;
}

#else  // built without SDL2: every run is headless

int monitor_window_prepare(const char*, char* reason) {
    std::snprintf(reason, 256, "this build has no window support");
    return 0;
}

void monitor_window_mode_set(bool) {}
void monitor_window_video_written(unsigned) {}

int monitor_window_wait_key(int) {
    return 1;
}

void monitor_window_release() {}

#endif
