// scripts/serve as a browser meets it: each of the page's files with the type the
// browser needs of it (a module's script, WebAssembly compiled as it streams in), and
// nothing else: no listing of a folder, no file outside the page's folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/web/served_page.h"

namespace {

// The status line and headers of the answer to a GET of `target`.
std::string headers_of(int port, const std::string& target) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(s, request.data(), request.size()) == ssize_t(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) {
                answer.append(buffer, size_t(n));
            }
        }
    }
    close(s);
    return answer.substr(0, answer.find("\r\n\r\n"));
}

TEST(Serve, ServesThePagesFilesWithTheirTypesAndNothingElse) {
    pid_t server = 0;
    const std::string address = serve_page(PICSHOW_SERVE, PICSHOW_WEB_DIR, &server);
    int port = 0;
    ASSERT_EQ(std::sscanf(address.c_str(), "http://127.0.0.1:%d/", &port), 1) << address;
    struct Case {
        const char* target;
        const char* status;
        const char* type;  // "" where the answer's type does not matter
    };
    const Case cases[] = {
        {"/", "200", "text/html; charset=utf-8"},
        {"/index.html", "200", "text/html; charset=utf-8"},
        {"/page.js", "200", "text/javascript; charset=utf-8"},
        {"/page.css", "200", "text/css; charset=utf-8"},
        {"/emulators/wdosbox-x.wasm", "200", "application/wasm"},
        {"/emulators/", "404", ""},
        {"/emulators", "301", ""},
        {"/../CMakeLists.txt", "404", ""},
        {"/%2e%2e/CMakeLists.txt", "404", ""},
        {"/no-such-file.js", "404", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string headers = headers_of(port, c.target);
        EXPECT_EQ(headers.substr(0, 12), std::string("HTTP/1.0 ") + c.status) << headers;
        if (*c.type != '\0') {
            EXPECT_NE(headers.find(std::string("\r\nContent-type: ") + c.type + "\r\n"),
                      std::string::npos)
                << headers;
        }
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

}  // namespace
