// The PC1512's monitor as a window on the host's desktop: while the emulated
// machine is in a graphics mode the window shows its screen at the monitor's 4:3
// shape, and a key pressed in it counts as a key on the console.
// SDL2 is loaded only when a window is asked for, so headless runs never touch it.
#pragma once

// True while the window is on the desktop; the hot paths test it before anything
// else, so the headless machine pays one branch.
extern bool monitor_window_shown;

// Loads SDL2 and prepares a hidden window titled `title`. Returns 0 when no window
// can be had, with the reason in `reason` (at least 256 bytes).
int monitor_window_prepare(const char* title, char* reason);

// Follows a BIOS mode set: a graphics mode shows the window, a text mode closes it.
void monitor_window_mode_set(bool graphics);

// Counts `bytes` written to display memory (one, or a block) and repaints about 30
// times a second, so that the drawing shows as it happens.
void monitor_window_video_written(unsigned bytes = 1);

// Waits until a byte can be read from `fd` (returns 1) or a key that gives a
// keystroke is pressed in the window or the window is closed (returns 0), keeping
// the window painted meanwhile. With `fd` -1 only the window can end the wait.
int monitor_window_wait_key(int fd);

// Closes the window and shuts SDL2 down.
void monitor_window_release();
