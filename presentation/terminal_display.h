// The PC1512's monitor drawn in the terminal on standard output, for a host without
// a desktop: while the emulated machine is in a graphics mode the terminal shows the
// screen on its alternate screen, at the monitor's 4:3 shape, as sixels, a kitty or
// iTerm2 image, or Unicode symbols in colour. libchafa is loaded only when the
// terminal is drawn in, so other runs never touch it.
#pragma once

#include <termios.h>

#include <string>

// `modes` with echo and line editing off and reads taking single bytes: the key
// wait's raw modes, and the modes the terminal's answers are read in.
inline termios without_echo(termios modes) {
    modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

// How the picture reaches the terminal.
enum class TerminalGraphics {
    detect,   // what libchafa finds the terminal can do
    sixel,    // DEC sixels
    kitty,    // the kitty graphics protocol
    iterm,    // iTerm2's inline images
    symbols,  // Unicode block and shape symbols in true colour or 256 colours
};

// Maps a PC1512_TERMINAL value to its graphics; returns 0 for an unknown name.
int terminal_graphics_from_name(const char* name, TerminalGraphics* graphics);

// Prepares to draw in the terminal with `graphics`, loading libchafa when they need
// it. Returns 0 when the terminal cannot be drawn in, with the reason in `reason`
// (at least 256 bytes).
int terminal_display_prepare(TerminalGraphics graphics, char* reason);

// Follows a BIOS mode set: a graphics mode takes the alternate screen, a text mode
// gives the terminal back what it showed before.
void terminal_display_mode_set(bool graphics);

// Draws the screen as the monitor shows it now; the key wait calls it first.
void terminal_display_show();

// Draws the screen again if the terminal was resized or the program continued after
// a stop since it was last drawn; the key wait calls it after each interruption.
void terminal_display_follow();

// Gives the terminal back what it showed before, if the graphics mode is still on.
void terminal_display_release();

// The escape sequences of the kitty graphics protocol that show the PNG file `png`
// at the cursor: its base64 in chunks of at most 4096 bytes, every chunk but the
// last saying that more follow.
std::string terminal_kitty_image(const std::string& png);
