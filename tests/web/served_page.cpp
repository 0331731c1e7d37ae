// scripts/serve started as a user starts it, its address read from its first line.
#include "tests/web/served_page.h"

#include <unistd.h>

#include <cstdio>

// Forks a child with its standard output on a pipe, then blocks until a line or the pipe's end
// arrives; the child stays running for the caller to reap.
std::string serve_page(const std::string& serve, const std::string& dir, pid_t* server) {
    int out[2];
    if (pipe(out) != 0) {
        *server = -1;
        return "";
    }
    *server = fork();
    if (*server < 0) {
        close(out[0]);
        close(out[1]);
        return "";
    }
    if (*server == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(serve.c_str(), serve.c_str(), "--no-build", "--port", "0", "--dir", dir.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails; the parent then reads end of file and returns "".
        _exit(127);
    }
    // With this copy open, a child that exits silently would leave fgets waiting forever.
    close(out[1]);
    std::FILE* line = fdopen(out[0], "r");
    char address[200] = "";
    std::string url;
    if (std::fgets(address, sizeof address, line) != nullptr) {
        url = address;
        if (!url.empty() && url.back() == '\n') {
            url.pop_back();
        }
    }
    std::fclose(line);
    return url;
}
