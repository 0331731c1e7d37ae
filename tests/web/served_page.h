// The web page served on this machine by scripts/serve, as the tests and the
// benchmark reach it.
#pragma once

#include <sys/types.h>

#include <string>

// Starts `serve` on a free port for the page's files in `dir`; returns the address it
// prints (without its newline), or "" when it says none. `server` is its process,
// for the caller to end with SIGTERM where it is above 0.
std::string serve_page(const std::string& serve, const std::string& dir, pid_t* server);
