// A program started from a file manager or a launcher has no terminal, so the one
// line it prints on standard error when it fails reaches nobody. There, the line
// also appears in a small dialog on the desktop when the program ends.
#pragma once

// When standard error is no terminal, the process has no controlling terminal, a
// desktop is there (DISPLAY or WAYLAND_DISPLAY) and the monitor may be a window
// (PC1512_DISPLAY unset or "window"): keeps a copy of what is written to stderr from
// now on, which still gets every byte, and shows it in a dialog titled after
// `program` when the process exits with a status other than 0. Otherwise does
// nothing.
void message_dialog_arm(const char* program);
