// The emulated monitor's window. SDL2 is opened with dlopen the first time a window
// is asked for and its few functions are looked up by name, so a headless run never
// maps the library and a machine without it still runs every program headless.
// Without SDL2's headers at build time only the headless half is built.
#include "machine/monitor_window.h"

#include <cstdio>

bool monitor_window_shown = false;

#if PICSHOW_WINDOW

#include <SDL.h>
#include <dlfcn.h>
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "machine/pc1512.h"

namespace {

constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// The monitor draws each of the 200 lines twice: 640 × 400 is its shape.
constexpr int window_width = screen_width;
constexpr int window_height = screen_height * 2;

constexpr long repaint_interval_ns = 33'000'000;  // about 30 pictures a second
constexpr unsigned writes_between_clock_checks = 1024;
constexpr int key_poll_ms = 15;

// The SDL2 functions the window uses, looked up in the loaded library.
struct Sdl {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_Init) Init;
    decltype(&SDL_Quit) Quit;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_CreateWindow) CreateWindow;
    decltype(&SDL_DestroyWindow) DestroyWindow;
    decltype(&SDL_ShowWindow) ShowWindow;
    decltype(&SDL_CreateRenderer) CreateRenderer;
    decltype(&SDL_DestroyRenderer) DestroyRenderer;
    decltype(&SDL_RenderSetLogicalSize) RenderSetLogicalSize;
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

struct Monitor {
    bool sdl_ready = false;
    Sdl sdl{};
    std::string title;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<uint32_t> pixels;  // sized once a window is asked for
    unsigned writes = 0;
    timespec last_paint{};
};

Monitor monitor;

template <typename Function>
bool look_up(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

bool load_sdl(char* reason) {
    void* library = dlopen(sdl_library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::snprintf(reason, 256, "%s", dlerror());
        return false;
    }
    Sdl& s = monitor.sdl;
    const bool found =
        look_up(library, "SDL_SetHint", &s.SetHint) && look_up(library, "SDL_Init", &s.Init) &&
        look_up(library, "SDL_Quit", &s.Quit) && look_up(library, "SDL_GetError", &s.GetError) &&
        look_up(library, "SDL_CreateWindow", &s.CreateWindow) &&
        look_up(library, "SDL_DestroyWindow", &s.DestroyWindow) &&
        look_up(library, "SDL_ShowWindow", &s.ShowWindow) &&
        look_up(library, "SDL_CreateRenderer", &s.CreateRenderer) &&
        look_up(library, "SDL_DestroyRenderer", &s.DestroyRenderer) &&
        look_up(library, "SDL_RenderSetLogicalSize", &s.RenderSetLogicalSize) &&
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
        std::snprintf(reason, 256, "%s: %s", sdl_library, dlerror());
    }
    return found;
}

void destroy_window() {
    const Sdl& s = monitor.sdl;
    if (monitor.texture != nullptr)
        s.DestroyTexture(monitor.texture);
    if (monitor.renderer != nullptr)
        s.DestroyRenderer(monitor.renderer);
    if (monitor.window != nullptr)
        s.DestroyWindow(monitor.window);
    monitor.texture = nullptr;
    monitor.renderer = nullptr;
    monitor.window = nullptr;
    monitor_window_shown = false;
}

// A hidden, resizable window whose renderer scales the 640 × 200 picture to the
// monitor's 640 × 400 and keeps that shape whatever size the window is given. The
// software renderer draws the exact RGBI colours and needs no graphics driver.
bool create_window() {
    const Sdl& s = monitor.sdl;
    monitor.window =
        s.CreateWindow(monitor.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       window_width, window_height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (monitor.window != nullptr) {
        monitor.renderer = s.CreateRenderer(monitor.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (monitor.renderer != nullptr) {
        monitor.texture = s.CreateTexture(monitor.renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
    }
    if (monitor.texture == nullptr ||
        s.RenderSetLogicalSize(monitor.renderer, window_width, window_height) != 0) {
        destroy_window();
        return false;
    }
    return true;
}

void present() {
    const Sdl& s = monitor.sdl;
    s.SetRenderDrawColor(monitor.renderer, 0, 0, 0, 255);
    s.RenderClear(monitor.renderer);
    s.RenderCopy(monitor.renderer, monitor.texture, nullptr, nullptr);
    s.RenderPresent(monitor.renderer);
}

// Takes the picture the monitor shows now and puts it in the window.
void repaint() {
    const std::vector<uint8_t> colours = machine_screen_colours();
    for (size_t i = 0; i < colours.size(); ++i) {
        monitor.pixels[i] = 0xFF000000u | machine_rgb(colours[i]);
    }
    monitor.sdl.UpdateTexture(monitor.texture, nullptr, monitor.pixels.data(),
                              screen_width * int(sizeof(uint32_t)));
    present();
    clock_gettime(CLOCK_MONOTONIC, &monitor.last_paint);
}

long nanoseconds_since(const timespec& then) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1'000'000'000L + (now.tv_nsec - then.tv_nsec);
}

// Handles what is waiting in the window's queue; true once a key has been pressed
// in the window or the window has been closed.
bool window_ends_wait() {
    SDL_Event event;
    while (monitor.sdl.PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) {
            return true;
        }
        if (event.type != SDL_WINDOWEVENT) {
            continue;
        }
        switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                return true;
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                present();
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
    monitor.pixels.resize(screen_width * screen_height);
    if (!load_sdl(reason)) {
        return 0;
    }
    const Sdl& s = monitor.sdl;
    // Ctrl-C on the terminal must still end the program as it does headless.
    s.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    s.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Only a desktop will do, never a framebuffer console or an offscreen surface;
    // SDL_VIDEODRIVER in the environment still has the last word.
    const char* display = std::getenv("DISPLAY");
    s.SetHint(SDL_HINT_VIDEODRIVER, display != nullptr && display[0] != '\0' ? "x11" : "wayland");
    if (s.Init(SDL_INIT_VIDEO) != 0 || !create_window()) {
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
    monitor.sdl.ShowWindow(monitor.window);
    monitor_window_shown = true;
    repaint();
}

void monitor_window_video_written() {
    if (++monitor.writes % writes_between_clock_checks != 0 ||
        nanoseconds_since(monitor.last_paint) < repaint_interval_ns) {
        return;
    }
    monitor.sdl.PumpEvents();  // keys stay queued for the key wait
    repaint();
}

int monitor_window_wait_key(int fd) {
    repaint();
    for (;;) {
        if (window_ends_wait()) {
            return 0;
        }
        pollfd input{fd, POLLIN, 0};
        if (poll(&input, 1, key_poll_ms) > 0) {
            return 1;  // a byte, the end of input or an error: all count as a key
        }
    }
}

void monitor_window_release() {
    if (!monitor.sdl_ready) {
        return;
    }
    destroy_window();
    monitor.sdl.Quit();
    monitor.sdl_ready = false;
}

#else  // built without SDL2: every run is headless

int monitor_window_prepare(const char*, char* reason) {
    std::snprintf(reason, 256, "this build has no window support");
    return 0;
}

void monitor_window_mode_set(bool) {}
void monitor_window_video_written() {}

int monitor_window_wait_key(int) {
    return 1;
}

void monitor_window_release() {}

#endif
