// The emulated monitor drawn in the terminal. The picture goes on the terminal's
// alternate screen while the graphics mode is on, so that leaving it shows the
// terminal as it was, with the program's last words below what came before.
//
// In the image protocols every screen pixel becomes a block of terminal pixels in
// its exact RGBI colour, scaled by nearest neighbour to the largest 4:3 picture the
// terminal's pixel size (TIOCGWINSZ) allows. Sixels are encoded here: sixel colours
// are whole percentages, and the nearest percentage of each RGBI level is what the
// terminal gets. Kitty and iTerm2 images are indexed PNGs in the RGBI palette, made
// with the screenshot's libpng. Symbol art is made here from block symbols (halves
// and quarters of a cell) in two colours each. What the terminal can do comes from
// libchafa's reading of the environment, opened with dlopen only when the terminal is
// drawn in, and from the terminal itself: the primary device attributes say whether
// it has sixels, and xterm's graphics attributes how large a sixel image it shows.
#include "presentation/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
constexpr char kitty_delete_images[] = "\x1b_Ga=d,q=2\x1b\\";

// The queries: xterm's graphics attributes, reading the sixel image's largest size,
// then the primary device attributes, which every terminal answers, so that its
// answer ends the wait for both. A terminal that answers neither within the time
// costs that much once, before the first picture.
constexpr char sixel_limit_query[] = "\x1b[?2;1;0S";
constexpr char attributes_query[] = "\x1b[c";
constexpr int answer_ms = 200;
constexpr size_t answer_bytes = 1024;  // more than any answer: the rest is not read
constexpr int sixel_attribute = 4;
constexpr int sixel_geometry_item = 2;

// A terminal that does not report its pixel size is taken to have cells of a
// VGA text mode's shape.
constexpr int fallback_cell_width = 8;
constexpr int fallback_cell_height = 16;
constexpr int fallback_columns = 80;
constexpr int fallback_rows = 24;

constexpr int aspect_width = 4;
constexpr int aspect_height = 3;
// The largest picture drawn, whatever size a terminal reports: 4 × 3 terminal pixels
// for every screen pixel across, 9.6 down, more than any eye needs of 640 × 200, and
// what it costs (at most 4.9 million picture pixels) stays bounded. Symbols draw at
// most two cell halves a screen pixel, so at most 320 × 100 cells.
constexpr int max_picture_width = 4 * screen_width;
constexpr int max_picture_height = max_picture_width * aspect_height / aspect_width;
constexpr int max_symbol_columns = screen_width / 2;
constexpr int max_symbol_rows = screen_height / 2;

constexpr int sixel_band = 6;  // picture rows in one line of sixels
constexpr int sixel_repeat_from = 4;
constexpr size_t kitty_chunk = 4096;  // base64 bytes in one kitty escape sequence

// The terminal's size, and where on it the picture goes. The last row stays free:
// a picture that reached it would scroll the screen when the cursor moves past it.
struct Layout {
    int columns, rows;
    int cell_width, cell_height;
    int picture_width, picture_height;  // terminal pixels; cells for symbols
    int cell_columns, cell_rows;        // the cells the picture covers
    int left, top;                      // its first cell, counted from 0
};

// How symbol colours reach the terminal.
enum class SymbolColours { direct, indexed_256, indexed_16 };

#if PICSHOW_CHAFA
constexpr const char* chafa_library = "libchafa.so.0";

// The libchafa functions the display uses, looked up in the library.
struct Chafa {
    decltype(&chafa_term_db_get_default) term_db_get_default;
    decltype(&chafa_term_db_detect) term_db_detect;
    decltype(&chafa_term_info_have_seq) have_seq;
    decltype(&chafa_term_info_unref) term_info_unref;
};
#endif

struct TerminalDisplay {
    bool prepared = false;
    TerminalGraphics graphics = TerminalGraphics::symbols;
    bool asked = false;   // the terminal's answers are in, or there are none to wait for
    int sixel_width = 0;  // the largest sixel image the terminal shows; 0: not known
    int sixel_height = 0;
    SymbolColours symbol_colours = SymbolColours::direct;
    bool hooks_added = false;
    int signal_output = -1;  // the terminal opened again without waiting, for the hooks
    // Shared with the signal handlers.
    volatile sig_atomic_t graphics_on = 0;  // the emulated machine is in a graphics mode
    volatile sig_atomic_t on_alternate_screen = 0;
    volatile sig_atomic_t redraw_wanted = 0;
    volatile sig_atomic_t query_modes_set = 0;  // `before_query` is to be put back
    termios before_query{};
};

TerminalDisplay terminal;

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

// Async-signal-safe, and never waits: a terminal whose output is stopped (Ctrl-S) or
// that nobody reads takes what fits now, and the rest is lost. Goes through the
// terminal opened again without waiting, so that standard output, which the shell
// shares, keeps its flags; failing that, standard output is made not to wait for as
// long as the write takes.
void write_without_waiting(const char* data, size_t size) {
    int fd = terminal.signal_output;
    int flags = -1;
    if (fd < 0) {
        fd = STDOUT_FILENO;
        flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            return;
        }
    }
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0 && !(written < 0 && errno == EINTR)) {
            break;
        }
        if (written > 0) {
            data += written;
            size -= size_t(written);
        }
    }
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags);
    }
}

// The terminal on standard output opened again, not waiting on writes. Opening a
// terminal by name makes a description of its own, whose flags are not the shell's.
void open_signal_output() {
    if (terminal.signal_output >= 0 || !isatty(STDOUT_FILENO)) {
        return;
    }
    const char* name = ttyname(STDOUT_FILENO);
    if (name != nullptr) {
        terminal.signal_output = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
}

// Async-signal-safe: the fatal-signal and stop hooks of the query, added as it
// begins so that they run before those of whatever set the modes it found (the key
// wait's, which then put back the terminal's own).
void give_query_modes_back() {
    if (terminal.query_modes_set) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.before_query);
        terminal.query_modes_set = 0;
    }
}

void nothing_to_resume() {}

// Async-signal-safe: the fatal-signal and stop hooks. Leaves the alternate screen
// without waiting on the terminal.
void give_terminal_back() {
    if (terminal.on_alternate_screen) {
        write_without_waiting(leave_screen, sizeof leave_screen - 1);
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

// Async-signal-safe with `from_signal`, when it never waits: the resume hook.
void enter_alternate_screen(bool from_signal) {
    if (terminal.graphics_on && !terminal.on_alternate_screen && job_has_terminal()) {
        if (from_signal) {
            write_without_waiting(enter_screen, sizeof enter_screen - 1);
        } else {
            write_all(enter_screen, sizeof enter_screen - 1);
        }
        terminal.on_alternate_screen = 1;
        terminal.redraw_wanted = 1;
    }
}

void resume_drawing() {
    enter_alternate_screen(true);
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
    open_signal_output();
    machine_at_fatal_signal(give_terminal_back);
    machine_at_stop_signal(give_terminal_back, resume_drawing);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One answer of the form ESC [ ? P1 ; P2 ; ... F, from `at` in `text`: its final
// byte (0 when the answer is not whole) and up to `most` of its numbers, each held
// below a million. Returns where the next answer may begin.
size_t parse_answer(const std::string& text, size_t at, char* final, int* numbers, int most,
                    int* count) {
    *final = 0;
    *count = 0;
    size_t i = at + 3;
    int value = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), 999999);
            digits = true;
        } else if (c == ';' || (c >= 0x40 && c <= 0x7E)) {
            if (digits && *count < most) {
                numbers[(*count)++] = value;
            }
            value = 0;
            digits = false;
            if (c != ';') {
                *final = c;
                return i + 1;
            }
        } else {
            return i;  // not an answer of this form: look on after it
        }
    }
    return i;
}

// Reads the answers to the queries until the attributes come or the time is up, and
// keeps what they say. Garbage between or instead of them is passed over.
void read_answers() {
    std::string text;
    const long deadline = now_ms() + answer_ms;
    size_t looked = 0;
    bool attributes = false;
    while (!attributes && text.size() < answer_bytes) {
        const long left = deadline - now_ms();
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = left <= 0 ? 0 : poll(&input, 1, int(left));
        if (ready < 0 && errno == EINTR) {
            continue;  // a resize, say: the time left is looked at again
        }
        if (ready <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, size_t(got));
        for (size_t at = text.find("\x1b[?", looked); at != std::string::npos;
             at = text.find("\x1b[?", looked)) {
            char final;
            int numbers[32];
            int count;
            const size_t next = parse_answer(text, at, &final, numbers, 32, &count);
            if (final == 0 && next == text.size()) {
                break;  // the rest of this answer has not come yet
            }
            looked = next;
            if (final == 'c') {
                attributes = true;
                for (int k = 1; k < count; ++k) {
                    if (numbers[k] == sixel_attribute &&
                        terminal.graphics == TerminalGraphics::detect) {
                        terminal.graphics = TerminalGraphics::sixel;
                    }
                }
            } else if (final == 'S' && count == 4 && numbers[0] == sixel_geometry_item &&
                       numbers[1] == 0 && numbers[2] > 0 && numbers[3] > 0) {
                terminal.sixel_width = numbers[2];
                terminal.sixel_height = numbers[3];
            }
        }
    }
}

bool same_terminal(int a, int b) {
    struct stat first = {};
    struct stat second = {};
    return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

// Asks the terminal what only it can say, once, just before the first picture:
// whether it has sixels (when the environment named no image protocol) and the
// largest sixel image it shows. The answers come on standard input, which must be
// the same terminal, read without echo or line editing for as long as the queries
// take; the key wait has turned echo off by then, so that an answer too late for the
// queries is not echoed either, and the key wait passes over it.
void ask_terminal() {
    if (terminal.asked) {
        return;
    }
    terminal.asked = true;
    const bool sixel = terminal.graphics == TerminalGraphics::sixel;
    if ((!sixel && terminal.graphics != TerminalGraphics::detect) ||
        !same_terminal(STDIN_FILENO, STDOUT_FILENO) || !job_has_terminal() ||
        tcgetattr(STDIN_FILENO, &terminal.before_query) != 0) {
        return;
    }
    const termios quiet = without_echo(terminal.before_query);
    machine_at_fatal_signal(give_query_modes_back);
    machine_at_stop_signal(give_query_modes_back, nothing_to_resume);
    terminal.query_modes_set = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    write_text(std::string(sixel_limit_query) + attributes_query);
    read_answers();
    if (terminal.query_modes_set) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.before_query);
        terminal.query_modes_set = 0;
    }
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

// The largest 4:3 picture in terminal pixels, a whole multiple of 4 × 3, within the
// terminal, the bound and `limit_width` × `limit_height` (0: none).
Layout image_layout(int limit_width, int limit_height) {
    Layout l = measure_terminal();
    int width = std::min(l.columns * l.cell_width, max_picture_width);
    int height = std::min((l.rows - 1) * l.cell_height, max_picture_height);
    if (limit_width > 0) {
        width = std::min(width, limit_width);
        height = std::min(height, limit_height);
    }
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
    std::vector<int> column(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        column[size_t(x)] = x * screen_width / width;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &picture[size_t(y) * size_t(width)];
        if (y > 0 && y * screen_height / height == (y - 1) * screen_height / height) {
            std::memcpy(row, row - width, size_t(width));  // the same line again
            continue;
        }
        const uint8_t* line = &colours[size_t(y * screen_height / height) * screen_width];
        for (int x = 0; x < width; ++x) {
            row[x] = line[column[size_t(x)]];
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
    const Layout l = image_layout(terminal.sixel_width, terminal.sixel_height);
    if (l.picture_width == 0) {
        return;  // a terminal too small for a picture
    }
    const std::vector<uint8_t> picture = scaled_screen(l.picture_width, l.picture_height);
    write_text(clear_screen + cursor_to(l.top, l.left) +
               sixel_image(picture, l.picture_width, l.picture_height));
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left > 1) {
            group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            group |= uint8_t(bytes[i + 2]);
        }
        out += digits[group >> 18];
        out += digits[(group >> 12) & 63];
        out += left > 1 ? digits[(group >> 6) & 63] : '=';
        out += left > 2 ? digits[group & 63] : '=';
    }
    return out;
}

// The kitty graphics protocol: the PNG (f=100) in chunks of base64, shown at the
// cursor at its own size; q=2 keeps the terminal from answering.
std::string kitty_image(const std::string& png) {
    const std::string text = base64(png);
    std::string out;
    for (size_t at = 0; at < text.size(); at += kitty_chunk) {
        const bool more = at + kitty_chunk < text.size();
        out += at == 0 ? "\x1b_Ga=T,f=100,q=2," : "\x1b_G";
        out += more ? "m=1;" : "m=0;";
        out.append(text, at, kitty_chunk);
        out += "\x1b\\";
    }
    return out;
}

// iTerm2's inline image: the PNG file, shown at its own size in pixels.
std::string iterm_image(const std::string& png, int width, int height) {
    return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
           ";width=" + std::to_string(width) + "px;height=" + std::to_string(height) +
           "px;preserveAspectRatio=0:" + base64(png) + "\a";
}

// A kitty or iTerm2 image of the picture, its pixels in the palette's colours.
void draw_image(TerminalGraphics graphics) {
    const Layout l = image_layout(0, 0);
    if (l.picture_width == 0) {
        return;  // a terminal too small for a picture
    }
    const std::vector<uint8_t> picture = scaled_screen(l.picture_width, l.picture_height);
    std::string png;
    if (machine_png_of_picture(picture.data(), l.picture_width, l.picture_height, &png) != 0) {
        return;  // no libpng, or no memory for it: nothing can be shown
    }
    const bool kitty = graphics == TerminalGraphics::kitty;
    write_text((kitty ? kitty_delete_images : "") + std::string(clear_screen) +
               cursor_to(l.top, l.left) +
               (kitty ? kitty_image(png) : iterm_image(png, l.picture_width, l.picture_height)));
}

// The largest picture in whole cells whose shape on the terminal is nearest 4:3,
// at most two cells a screen pixel.
Layout symbol_layout() {
    Layout l = measure_terminal();
    const int rows = std::min(l.rows - 1, max_symbol_rows);
    l.cell_columns = std::min(
        {l.columns, max_symbol_columns,
         int(int64_t(rows) * l.cell_height * aspect_width / (aspect_height * l.cell_width))});
    l.cell_rows = std::min(rows, int((int64_t(l.cell_columns) * l.cell_width * aspect_height +
                                      aspect_width * l.cell_height / 2) /
                                     (aspect_width * l.cell_height)));
    l.cell_columns = std::max(l.cell_columns, 1);
    l.cell_rows = std::max(l.cell_rows, 1);
    l.picture_width = l.cell_columns;
    l.picture_height = l.cell_rows;
    centre(&l);
    return l;
}

// The symbols for the sixteen ways a cell's four quarters can be split between its
// foreground (bit set) and background: bit 0 the upper left, 1 the upper right, 2
// the lower left, 3 the lower right. No quarter in the foreground is a space.
constexpr const char* quarter_symbols[16] = {
    " ",      "\u2598", "\u259D", "\u2580", "\u2596", "\u258C", "\u259E", "\u259B",
    "\u2597", "\u259A", "\u2590", "\u259C", "\u2584", "\u2599", "\u259F", "\u2588"};

// The colour parameters of a select graphic rendition for each colour number, as
// foreground and as background.
struct ColourCodes {
    std::string foreground[16];
    std::string background[16];
};

// The xterm 256-colour palette's colour nearest `rgb`: its 6 × 6 × 6 cube or its 24
// greys (the first 16 are the terminal's own choice, so never used).
int nearest_256(uint32_t rgb) {
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    auto distance = [&](int r, int g, int b) {
        const int dr = r - int(rgb >> 16), dg = g - int((rgb >> 8) & 0xFF),
                  db = b - int(rgb & 0xFF);
        return dr * dr + dg * dg + db * db;
    };
    int best = 16, best_distance = 1 << 30;
    for (int i = 0; i < 216; ++i) {
        const int d = distance(levels[i / 36], levels[i / 6 % 6], levels[i % 6]);
        if (d < best_distance) {
            best = 16 + i;
            best_distance = d;
        }
    }
    for (int i = 0; i < 24; ++i) {
        const int grey = 8 + 10 * i;
        if (distance(grey, grey, grey) < best_distance) {
            best = 232 + i;
            best_distance = distance(grey, grey, grey);
        }
    }
    return best;
}

// In 16 colours the RGBI colours are the terminal's own eight and their bright forms,
// red, green and blue in the other order.
ColourCodes colour_codes(SymbolColours kind) {
    ColourCodes codes;
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(uint8_t(colour));
        std::string value;
        if (kind == SymbolColours::direct) {
            value = "2;" + std::to_string(rgb >> 16) + ";" + std::to_string((rgb >> 8) & 0xFF) +
                    ";" + std::to_string(rgb & 0xFF);
        } else if (kind == SymbolColours::indexed_256) {
            value = "5;" + std::to_string(nearest_256(rgb));
        }
        if (kind != SymbolColours::indexed_16) {
            codes.foreground[colour] = "38;" + value;
            codes.background[colour] = "48;" + value;
            continue;
        }
        const int ansi = (colour & 4 ? 1 : 0) | (colour & 2) | (colour & 1 ? 4 : 0);
        const bool bright = colour & 8;
        codes.foreground[colour] = std::to_string((bright ? 90 : 30) + ansi);
        codes.background[colour] = std::to_string((bright ? 100 : 40) + ansi);
    }
    return codes;
}

int colour_distance(int a, int b) {
    const uint32_t x = machine_rgb(uint8_t(a)), y = machine_rgb(uint8_t(b));
    int sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

// A cell as two colours and which quarters show the first.
struct Cell {
    int first, second;
    int mask;
};

// The two colours that stand for a cell's four quarters with the least error, each
// quarter taking the nearer of the two.
Cell split_cell(const int quarter[4]) {
    Cell best{quarter[0], quarter[0], 15};
    int best_error = -1;
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
            Cell c{quarter[i], quarter[j], 0};
            int error = 0;
            for (int q = 0; q < 4; ++q) {
                const int to_first = colour_distance(quarter[q], c.first);
                const int to_second = colour_distance(quarter[q], c.second);
                c.mask |= to_first <= to_second ? 1 << q : 0;
                error += std::min(to_first, to_second);
            }
            if (best_error < 0 || error < best_error) {
                best = c;
                best_error = error;
            }
        }
    }
    return best;
}

// The RGBI colour nearest the mean colour of the screen pixels in the box from
// (x0, y0) to (x1, y1) (exclusive, never empty): what the box looks like from afar,
// so that fine lines and checks a quarter cannot show one by one show as their mix.
int box_colour(const uint8_t* colours, int x0, int y0, int x1, int y1) {
    int count[16] = {};
    for (int y = y0; y < y1; ++y) {
        const uint8_t* line = colours + size_t(y) * screen_width;
        for (int x = x0; x < x1; ++x) {
            ++count[line[x] & 15];
        }
    }
    const int pixels = (x1 - x0) * (y1 - y0);
    for (int colour = 0; colour < 16; ++colour) {
        if (count[colour] == pixels) {
            return colour;  // all of one colour, the usual case
        }
    }
    int64_t sum[3] = {};
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(uint8_t(colour));
        for (int c = 0; c < 3; ++c) {
            sum[c] += int64_t(count[colour]) * ((rgb >> (16 - 8 * c)) & 0xFF);
        }
    }
    int best = 0;
    int64_t best_distance = -1;
    for (int colour = 0; colour < 16; ++colour) {
        const uint32_t rgb = machine_rgb(uint8_t(colour));
        int64_t distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int64_t d = sum[c] - int64_t(pixels) * ((rgb >> (16 - 8 * c)) & 0xFF);
            distance += d * d;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = colour;
            best_distance = distance;
        }
    }
    return best;
}

// What a cell's symbol costs in escape sequences from the colours set before it.
struct Pen {
    int foreground = -1, background = -1;  // -1: not known
};

void append_cell(std::string* out, Pen* pen, const Cell& c, const ColourCodes& codes) {
    // The cell as it is, or with the colours swapped and the other quarters: the one
    // of fewer bytes. A cell of one colour needs only one of the two colours, and as
    // a space (its background) it is a byte and shows no gap between glyphs.
    struct Choice {
        int mask, foreground, background;
        bool set_foreground, set_background;
    };
    Choice choices[2] = {{c.mask, c.first, c.second, false, false},
                         {15 - c.mask, c.second, c.first, false, false}};
    size_t costs[2];
    for (int k = 0; k < 2; ++k) {
        Choice& ch = choices[k];
        ch.set_foreground = ch.mask != 0 && ch.foreground != pen->foreground;
        ch.set_background = ch.mask != 15 && ch.background != pen->background;
        costs[k] = std::strlen(quarter_symbols[ch.mask]) +
                   (ch.set_foreground ? codes.foreground[ch.foreground].size() + 3 : 0) +
                   (ch.set_background ? codes.background[ch.background].size() + 3 : 0);
    }
    const Choice& ch = choices[costs[1] < costs[0] ? 1 : 0];
    if (ch.set_foreground || ch.set_background) {
        *out += "\x1b[";
        if (ch.set_foreground) {
            *out += codes.foreground[ch.foreground];
            pen->foreground = ch.foreground;
        }
        if (ch.set_background) {
            *out += ch.set_foreground ? ";" : "";
            *out += codes.background[ch.background];
            pen->background = ch.background;
        }
        *out += 'm';
    }
    *out += quarter_symbols[ch.mask];
}

// Symbol art: each cell's quarters take the colour of their screen pixels (their
// mix where they differ), and the cell the block symbol and two colours that show them best.
// Colours are set only where they change.
void draw_symbols() {
    const Layout l = symbol_layout();
    const std::vector<uint8_t> screen = machine_screen_colours();
    const ColourCodes codes = colour_codes(terminal.symbol_colours);
    // The screen's pixel bounds of quarter columns and rows.
    std::vector<int> xs(size_t(2 * l.cell_columns + 1)), ys(size_t(2 * l.cell_rows + 1));
    for (int i = 0; i <= 2 * l.cell_columns; ++i) {
        xs[size_t(i)] = i * screen_width / (2 * l.cell_columns);
    }
    for (int i = 0; i <= 2 * l.cell_rows; ++i) {
        ys[size_t(i)] = i * screen_height / (2 * l.cell_rows);
    }
    auto quarter_colour = [&](int qx, int qy) {
        const int x0 = std::min(xs[size_t(qx)], screen_width - 1);
        const int y0 = std::min(ys[size_t(qy)], screen_height - 1);
        return box_colour(screen.data(), x0, y0, std::max(xs[size_t(qx) + 1], x0 + 1),
                          std::max(ys[size_t(qy) + 1], y0 + 1));
    };
    std::string out = clear_screen;
    Pen pen;
    for (int row = 0; row < l.cell_rows; ++row) {
        out += cursor_to(l.top + row, l.left);
        for (int column = 0; column < l.cell_columns; ++column) {
            const int quarter[4] = {quarter_colour(2 * column, 2 * row),
                                    quarter_colour(2 * column + 1, 2 * row),
                                    quarter_colour(2 * column, 2 * row + 1),
                                    quarter_colour(2 * column + 1, 2 * row + 1)};
            append_cell(&out, &pen, split_cell(quarter), codes);
        }
    }
    write_text(out + "\x1b[0m");
}

#if PICSHOW_CHAFA

bool load_chafa(Chafa* c, char* reason) {
    void* library = open_library(chafa_library, reason);
    if (library == nullptr) {
        return false;
    }
    const bool found = look_up(library, "chafa_term_db_get_default", &c->term_db_get_default) &&
                       look_up(library, "chafa_term_db_detect", &c->term_db_detect) &&
                       look_up(library, "chafa_term_info_have_seq", &c->have_seq) &&
                       look_up(library, "chafa_term_info_unref", &c->term_info_unref);
    if (!found) {
        note_missing_function(chafa_library, reason);
    }
    return found;
}

// The terminal's abilities as libchafa knows them from the environment: its image
// protocol, when asked to find one, and its colours for symbols.
bool detect_terminal(TerminalGraphics forced, char* reason) {
    Chafa c{};
    if (!load_chafa(&c, reason)) {
        return false;
    }
    ChafaTermInfo* info = c.term_db_detect(c.term_db_get_default(), environ);
    if (forced == TerminalGraphics::detect) {
        terminal.graphics =
            c.have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)
                ? TerminalGraphics::kitty
            : c.have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE) ? TerminalGraphics::iterm
            : c.have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)       ? TerminalGraphics::sixel
                                                                  : TerminalGraphics::detect;
    }
    terminal.symbol_colours =
        c.have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) ? SymbolColours::direct
        : c.have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)  ? SymbolColours::indexed_256
                                                               : SymbolColours::indexed_16;
    c.term_info_unref(info);
    return true;
}

#endif  // PICSHOW_CHAFA

void draw() {
    terminal.redraw_wanted = 0;
    switch (terminal.graphics) {
        case TerminalGraphics::sixel:
            draw_sixels();
            break;
        case TerminalGraphics::kitty:
        case TerminalGraphics::iterm:
            draw_image(terminal.graphics);
            break;
        case TerminalGraphics::symbols:
        case TerminalGraphics::detect:
            draw_symbols();
            break;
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
        if (!detect_terminal(graphics, reason)) {
            return 0;
        }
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
        enter_alternate_screen(false);
        return;
    }
    terminal.graphics_on = 0;
    if (terminal.on_alternate_screen && terminal.graphics == TerminalGraphics::kitty) {
        write_all(kitty_delete_images, sizeof kitty_delete_images - 1);
    }
    if (terminal.on_alternate_screen) {
        write_all(leave_screen, sizeof leave_screen - 1);
        terminal.on_alternate_screen = 0;
    }
}

void terminal_display_show() {
    if (!terminal.prepared || !terminal.graphics_on) {
        return;
    }
    enter_alternate_screen(false);
    if (terminal.on_alternate_screen) {
        std::fflush(stdout);
        ask_terminal();
        if (terminal.graphics == TerminalGraphics::detect) {
            terminal.graphics = TerminalGraphics::symbols;  // nothing said sixels
        }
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

std::string terminal_kitty_image(const std::string& png) {
    return kitty_image(png);
}
