// The emulated monitor drawn in the terminal. The picture goes on the terminal's
// alternate screen while the graphics mode is on, so that leaving it shows the
// terminal as it was, with the program's last words below what came before.
//
// In the image protocols every screen pixel becomes a block of terminal pixels in
// its exact RGBI colour, scaled by nearest neighbour to the largest 4:3 picture the
// terminal's pixel size (TIOCGWINSZ) allows. Sixels are encoded here: sixel colours
// are whole percentages, and the nearest percentage of each RGBI level is what the
// terminal gets. Kitty and iTerm2 images, Unicode symbol art and what the terminal
// can do come from libchafa, opened with dlopen only when the terminal is drawn in;
// without its headers at build time only sixels are drawn.
#include "presentation/terminal_display.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/emulated/pc1512.h"
#include "services/signals.h"

#if PICSHOW_CHAFA
#include <chafa.h>

#include "presentation/loaded_library.h"
#endif

extern char** environ;

namespace {

// The terminal's alternate screen with the cursor hidden, and back.
constexpr char enter_screen[] = "\x1b[?1049h\x1b[?25l";
constexpr char leave_screen[] = "\x1b[?25h\x1b[?1049l";
constexpr char clear_screen[] = "\x1b[H\x1b[2J";
constexpr char kitty_delete_images[] = "\x1b_Ga=d\x1b\\";

// A terminal that does not report its pixel size is taken to have cells of a
// VGA text mode's shape.
constexpr int fallback_cell_width = 8;
constexpr int fallback_cell_height = 16;
constexpr int fallback_columns = 80;
constexpr int fallback_rows = 24;

constexpr int aspect_width = 4;
constexpr int aspect_height = 3;
constexpr int sixel_band = 6;  // picture rows in one line of sixels
constexpr int sixel_repeat_from = 4;

// The terminal's size, and where on it the picture goes. The last row stays free:
// a picture that reached it would scroll the screen when the cursor moves past it.
struct Layout {
    int columns, rows;
    int cell_width, cell_height;
    int picture_width, picture_height;  // terminal pixels; cells for symbols
    int cell_columns, cell_rows;        // the cells the picture covers
    int left, top;                      // its first cell, counted from 0
};

#if PICSHOW_CHAFA
constexpr const char* chafa_library = "libchafa.so.0";

// The libchafa (and GLib) functions the display uses, looked up in the library.
struct Chafa {
    decltype(&chafa_canvas_config_new) config_new;
    decltype(&chafa_canvas_config_unref) config_unref;
    decltype(&chafa_canvas_config_set_geometry) set_geometry;
    decltype(&chafa_canvas_config_set_cell_geometry) set_cell_geometry;
    decltype(&chafa_canvas_config_set_pixel_mode) set_pixel_mode;
    decltype(&chafa_canvas_config_set_canvas_mode) set_canvas_mode;
    decltype(&chafa_canvas_config_set_dither_mode) set_dither_mode;
    decltype(&chafa_canvas_new) canvas_new;
    decltype(&chafa_canvas_unref) canvas_unref;
    decltype(&chafa_canvas_draw_all_pixels) draw_all_pixels;
    decltype(&chafa_canvas_print) print;
    decltype(&chafa_term_db_get_default) term_db_get_default;
    decltype(&chafa_term_db_detect) term_db_detect;
    decltype(&chafa_term_info_have_seq) have_seq;
    decltype(&chafa_term_info_supplement) supplement;
    decltype(&chafa_term_info_unref) term_info_unref;
    gchar* (*string_free)(GString*, gboolean);
};
#endif

struct TerminalDisplay {
    bool prepared = false;
    TerminalGraphics graphics = TerminalGraphics::symbols;
    bool hooks_added = false;
    // Shared with the signal handlers.
    volatile sig_atomic_t graphics_on = 0;  // the emulated machine is in a graphics mode
    volatile sig_atomic_t on_alternate_screen = 0;
    volatile sig_atomic_t redraw_wanted = 0;
#if PICSHOW_CHAFA
    Chafa chafa{};
    ChafaTermInfo* term_info = nullptr;
    ChafaCanvasMode symbol_colours = CHAFA_CANVAS_MODE_TRUECOLOR;
#endif
};

TerminalDisplay terminal;

// Async-signal-safe.
void write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // the terminal is gone: nothing more can be shown
        }
        data += written;
        size -= size_t(written);
    }
}

void write_text(const std::string& text) {
    write_all(text.data(), text.size());
}

// Async-signal-safe: the fatal-signal and stop hooks.
void leave_alternate_screen() {
    if (terminal.on_alternate_screen) {
        write_all(leave_screen, sizeof leave_screen - 1);
        terminal.on_alternate_screen = 0;
    }
}

// A job in the background never draws: it would take the screen from the shell and
// whatever runs in the foreground. A terminal that is not the controlling one has
// no jobs to take it from.
bool job_has_terminal() {
    const pid_t owner = tcgetpgrp(STDOUT_FILENO);
    return owner < 0 || owner == getpgrp();
}

// Async-signal-safe: the resume hook.
void enter_alternate_screen() {
    if (terminal.graphics_on && !terminal.on_alternate_screen && job_has_terminal()) {
        write_all(enter_screen, sizeof enter_screen - 1);
        terminal.on_alternate_screen = 1;
        terminal.redraw_wanted = 1;
    }
}

void on_resize(int) {
    terminal.redraw_wanted = 1;
}

// A resize interrupts the key wait (no SA_RESTART), so that it draws again.
void add_hooks() {
    if (terminal.hooks_added) {
        return;
    }
    terminal.hooks_added = true;
    machine_at_fatal_signal(leave_alternate_screen);
    machine_at_stop_signal(leave_alternate_screen, enter_alternate_screen);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

int divide_up(int a, int b) {
    return (a + b - 1) / b;
}

Layout measure_terminal() {
    winsize size{};
    const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
    Layout l{};
    l.columns = known && size.ws_col > 0 ? size.ws_col : fallback_columns;
    l.rows = known && size.ws_row > 1 ? size.ws_row : fallback_rows;
    const bool pixels = known && size.ws_xpixel >= l.columns && size.ws_ypixel >= l.rows;
    l.cell_width = pixels ? size.ws_xpixel / l.columns : fallback_cell_width;
    l.cell_height = pixels ? size.ws_ypixel / l.rows : fallback_cell_height;
    return l;
}

void centre(Layout* l) {
    l->left = (l->columns - l->cell_columns) / 2;
    l->top = (l->rows - 1 - l->cell_rows) / 2;
}

// The largest 4:3 picture in terminal pixels, a whole multiple of 4 × 3.
Layout image_layout() {
    Layout l = measure_terminal();
    const int width = l.columns * l.cell_width;
    const int height = (l.rows - 1) * l.cell_height;
    const int units = std::min(width / aspect_width, height / aspect_height);
    l.picture_width = units * aspect_width;
    l.picture_height = units * aspect_height;
    l.cell_columns = divide_up(l.picture_width, l.cell_width);
    l.cell_rows = divide_up(l.picture_height, l.cell_height);
    centre(&l);
    return l;
}

std::string cursor_to(int row, int column) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The screen scaled by nearest neighbour to `width` × `height`: the colour number of
// every picture pixel, row by row.
std::vector<uint8_t> scaled_screen(int width, int height) {
    const std::vector<uint8_t> colours = machine_screen_colours();
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = &colours[size_t(y * screen_height / height) * screen_width];
        for (int x = 0; x < width; ++x) {
            picture[size_t(y) * size_t(width) + size_t(x)] = line[x * screen_width / width];
        }
    }
    return picture;
}

void append_sixel_run(std::string* out, char sixel, int count) {
    if (count >= sixel_repeat_from) {
        *out += '!' + std::to_string(count) + sixel;
    } else {
        out->append(size_t(count), sixel);
    }
}

// One colour's sixels across a band, run-length coded, without trailing blanks.
void append_sixel_row(std::string* out, const uint8_t* bits, int width) {
    int end = width;
    while (end > 0 && bits[end - 1] == 0) {
        --end;
    }
    for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x]) {
            ++run;
        }
        append_sixel_run(out, char('?' + bits[x]), run);
        x += run;
    }
}

int percent(uint32_t level) {
    return int((level * 100 + 127) / 255);
}

// The picture as one sixel image: the sixteen RGBI colours as colour registers 0 to
// 15, then each band of six rows colour by colour.
std::string sixel_image(const std::vector<uint8_t>& picture, int width, int height) {
    std::string out = "\x1bP0;1;0q\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(uint8_t(colour));
        out += "#" + std::to_string(colour) + ";2;" + std::to_string(percent(rgb >> 16)) + ";" +
               std::to_string(percent((rgb >> 8) & 0xFF)) + ";" +
               std::to_string(percent(rgb & 0xFF));
    }
    std::vector<uint8_t> bits(size_t(16) * size_t(width));
    for (int top = 0; top < height; top += sixel_band) {
        std::fill(bits.begin(), bits.end(), 0);
        bool used[16] = {};
        for (int row = 0; row < sixel_band && top + row < height; ++row) {
            const uint8_t* line = &picture[size_t(top + row) * size_t(width)];
            for (int x = 0; x < width; ++x) {
                bits[size_t(line[x]) * size_t(width) + size_t(x)] |= uint8_t(1 << row);
                used[line[x]] = true;
            }
        }
        bool first = true;
        for (int colour = 0; colour < 16; ++colour) {
            if (!used[colour]) {
                continue;
            }
            out += first ? "#" : "$#";
            out += std::to_string(colour);
            append_sixel_row(&out, &bits[size_t(colour) * size_t(width)], width);
            first = false;
        }
        out += '-';
    }
    out += "\x1b\\";
    return out;
}

void draw_sixels() {
    const Layout l = image_layout();
    if (l.picture_width == 0) {
        return;  // a terminal too small for a picture
    }
    const std::vector<uint8_t> picture = scaled_screen(l.picture_width, l.picture_height);
    write_text(clear_screen + cursor_to(l.top, l.left) +
               sixel_image(picture, l.picture_width, l.picture_height));
}

#if PICSHOW_CHAFA

bool load_chafa(char* reason) {
    void* library = open_library(chafa_library, reason);
    if (library == nullptr) {
        return false;
    }
    Chafa& c = terminal.chafa;
    const bool found =
        look_up(library, "chafa_canvas_config_new", &c.config_new) &&
        look_up(library, "chafa_canvas_config_unref", &c.config_unref) &&
        look_up(library, "chafa_canvas_config_set_geometry", &c.set_geometry) &&
        look_up(library, "chafa_canvas_config_set_cell_geometry", &c.set_cell_geometry) &&
        look_up(library, "chafa_canvas_config_set_pixel_mode", &c.set_pixel_mode) &&
        look_up(library, "chafa_canvas_config_set_canvas_mode", &c.set_canvas_mode) &&
        look_up(library, "chafa_canvas_config_set_dither_mode", &c.set_dither_mode) &&
        look_up(library, "chafa_canvas_new", &c.canvas_new) &&
        look_up(library, "chafa_canvas_unref", &c.canvas_unref) &&
        look_up(library, "chafa_canvas_draw_all_pixels", &c.draw_all_pixels) &&
        look_up(library, "chafa_canvas_print", &c.print) &&
        look_up(library, "chafa_term_db_get_default", &c.term_db_get_default) &&
        look_up(library, "chafa_term_db_detect", &c.term_db_detect) &&
        look_up(library, "chafa_term_info_have_seq", &c.have_seq) &&
        look_up(library, "chafa_term_info_supplement", &c.supplement) &&
        look_up(library, "chafa_term_info_unref", &c.term_info_unref) &&
        look_up(library, "g_string_free", &c.string_free);
    if (!found) {
        note_missing_function(chafa_library, reason);
    }
    return found;
}

// The terminal's abilities as libchafa knows them from the environment. A forced
// image protocol takes its sequences from a terminal known to have it.
void detect_terminal(TerminalGraphics forced) {
    const Chafa& c = terminal.chafa;
    ChafaTermDb* db = c.term_db_get_default();
    terminal.term_info = c.term_db_detect(db, environ);
    const bool kitty =
        c.have_seq(terminal.term_info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    const bool iterm = c.have_seq(terminal.term_info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
    const bool sixel = c.have_seq(terminal.term_info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    if (forced == TerminalGraphics::detect) {
        terminal.graphics = kitty   ? TerminalGraphics::kitty
                            : iterm ? TerminalGraphics::iterm
                            : sixel ? TerminalGraphics::sixel
                                    : TerminalGraphics::symbols;
    }
    char kitty_terminal[] = "TERM=xterm-kitty";
    char iterm_terminal[] = "TERM_PROGRAM=iTerm.app";
    char* known[] = {forced == TerminalGraphics::kitty ? kitty_terminal : iterm_terminal, nullptr};
    if ((forced == TerminalGraphics::kitty && !kitty) ||
        (forced == TerminalGraphics::iterm && !iterm)) {
        ChafaTermInfo* source = c.term_db_detect(db, known);
        c.supplement(terminal.term_info, source);
        c.term_info_unref(source);
    }
    terminal.symbol_colours = c.have_seq(terminal.term_info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)
                                  ? CHAFA_CANVAS_MODE_TRUECOLOR
                              : c.have_seq(terminal.term_info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)
                                  ? CHAFA_CANVAS_MODE_INDEXED_256
                                  : CHAFA_CANVAS_MODE_INDEXED_16;
}

// RGBA pixels of `width` × `height`, black, with the picture's pixels at the top left.
std::vector<uint8_t> rgba_pixels(const std::vector<uint8_t>& picture, int picture_width,
                                 int picture_height, int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const bool inside = x < picture_width && y < picture_height;
            const uint32_t rgb =
                inside ? machine_rgb(picture[size_t(y) * size_t(picture_width) + size_t(x)]) : 0;
            p[0] = uint8_t(rgb >> 16);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb);
            p[3] = 0xFF;
        }
    }
    return rgba;
}

// What libchafa makes of `rgba` on a canvas of the layout's cells.
std::string chafa_text(const Layout& l, ChafaPixelMode mode, const std::vector<uint8_t>& rgba,
                       int width, int height) {
    const Chafa& c = terminal.chafa;
    ChafaCanvasConfig* config = c.config_new();
    c.set_geometry(config, l.cell_columns, l.cell_rows);
    c.set_cell_geometry(config, l.cell_width, l.cell_height);
    c.set_pixel_mode(config, mode);
    c.set_canvas_mode(config, mode == CHAFA_PIXEL_MODE_SYMBOLS ? terminal.symbol_colours
                                                               : CHAFA_CANVAS_MODE_TRUECOLOR);
    c.set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = c.canvas_new(config);
    c.draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), width, height,
                      width * 4);
    GString* printed = c.print(canvas, terminal.term_info);
    std::string text(printed->str, printed->len);
    c.string_free(printed, TRUE);
    c.canvas_unref(canvas);
    c.config_unref(config);
    return text;
}

// A kitty or iTerm2 image of exactly the cells' pixels, so that libchafa has
// nothing to scale: the picture at the top left, black in the last cells' rest.
void draw_image(ChafaPixelMode mode) {
    const Layout l = image_layout();
    if (l.picture_width == 0) {
        return;  // a terminal too small for a picture
    }
    const std::vector<uint8_t> picture = scaled_screen(l.picture_width, l.picture_height);
    const int width = l.cell_columns * l.cell_width;
    const int height = l.cell_rows * l.cell_height;
    const std::vector<uint8_t> rgba =
        rgba_pixels(picture, l.picture_width, l.picture_height, width, height);
    const char* clear_images = mode == CHAFA_PIXEL_MODE_KITTY ? kitty_delete_images : "";
    write_text(clear_images + std::string(clear_screen) + cursor_to(l.top, l.left) +
               chafa_text(l, mode, rgba, width, height));
}

// The largest picture in whole cells whose shape on the terminal is nearest 4:3.
Layout symbol_layout() {
    Layout l = measure_terminal();
    const int rows = l.rows - 1;
    l.cell_columns =
        std::min(l.columns, rows * l.cell_height * aspect_width / (aspect_height * l.cell_width));
    l.cell_rows = std::min(
        rows, (l.cell_columns * l.cell_width * aspect_height + aspect_width * l.cell_height / 2) /
                  (aspect_width * l.cell_height));
    l.cell_columns = std::max(l.cell_columns, 1);
    l.cell_rows = std::max(l.cell_rows, 1);
    l.picture_width = l.cell_columns;
    l.picture_height = l.cell_rows;
    centre(&l);
    return l;
}

// Symbol art, each row of cells put at the picture's left edge.
void draw_symbols() {
    const Layout l = symbol_layout();
    const std::vector<uint8_t> screen = machine_screen_colours();
    const std::vector<uint8_t> rgba =
        rgba_pixels(screen, screen_width, screen_height, screen_width, screen_height);
    const std::string text =
        chafa_text(l, CHAFA_PIXEL_MODE_SYMBOLS, rgba, screen_width, screen_height);
    std::string out = clear_screen;
    size_t start = 0;
    for (int row = 0; start < text.size(); ++row) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out += cursor_to(l.top + row, l.left) + text.substr(start, end - start);
        start = end + 1;
    }
    write_text(out + "\x1b[0m");
}

#endif  // PICSHOW_CHAFA

void draw() {
    terminal.redraw_wanted = 0;
    switch (terminal.graphics) {
        case TerminalGraphics::sixel:
        case TerminalGraphics::detect:
            draw_sixels();
            break;
#if PICSHOW_CHAFA
        case TerminalGraphics::kitty:
            draw_image(CHAFA_PIXEL_MODE_KITTY);
            break;
        case TerminalGraphics::iterm:
            draw_image(CHAFA_PIXEL_MODE_ITERM2);
            break;
        case TerminalGraphics::symbols:
            draw_symbols();
            break;
#else
        default:
            break;
#endif
    }
}

}  // namespace

int terminal_graphics_from_name(const char* name, TerminalGraphics* graphics) {
    struct Name {
        const char* name;
        TerminalGraphics graphics;
    };
    static const Name names[] = {{"sixel", TerminalGraphics::sixel},
                                 {"kitty", TerminalGraphics::kitty},
                                 {"iterm", TerminalGraphics::iterm},
                                 {"symbols", TerminalGraphics::symbols}};
    for (const Name& n : names) {
        if (std::strcmp(name, n.name) == 0) {
            *graphics = n.graphics;
            return 1;
        }
    }
    return 0;
}

int terminal_display_prepare(TerminalGraphics graphics, char* reason) {
    terminal.graphics = graphics;
    // A terminal that says it is dumb (an editor's shell buffer) shows escape
    // sequences as text: only a forced kind of drawing goes there.
    const char* term = std::getenv("TERM");
    if (graphics == TerminalGraphics::detect &&
        (term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0)) {
        std::snprintf(reason, 256, "TERM is %s: set PC1512_TERMINAL to draw in it anyway",
                      term == nullptr || term[0] == '\0' ? "unset" : "dumb");
        return 0;
    }
    if (graphics != TerminalGraphics::sixel) {
#if PICSHOW_CHAFA
        if (!load_chafa(reason)) {
            return 0;
        }
        detect_terminal(graphics);
#else
        std::snprintf(reason, 256, "this build draws only sixels (PC1512_TERMINAL=sixel)");
        return 0;
#endif
    }
    terminal.prepared = true;
    return 1;
}

void terminal_display_mode_set(bool graphics) {
    if (!terminal.prepared) {
        return;
    }
    if (graphics) {
        add_hooks();
        terminal.graphics_on = 1;
        enter_alternate_screen();
        return;
    }
    terminal.graphics_on = 0;
    if (terminal.on_alternate_screen && terminal.graphics == TerminalGraphics::kitty) {
        write_all(kitty_delete_images, sizeof kitty_delete_images - 1);
    }
    leave_alternate_screen();
}

void terminal_display_show() {
    if (!terminal.prepared || !terminal.graphics_on) {
        return;
    }
    enter_alternate_screen();
    if (terminal.on_alternate_screen) {
        std::fflush(stdout);
        draw();
    }
}

void terminal_display_follow() {
    if (terminal.redraw_wanted) {
        terminal_display_show();
    }
}

void terminal_display_release() {
    if (terminal.prepared) {
        terminal_display_mode_set(false);
    }
}
