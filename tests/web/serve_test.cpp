// scripts/serve as a browser meets it: each of the page's files with the type the
// browser needs of it (a module's script, WebAssembly compiled as it streams in), and
// nothing else: no listing of a folder, no file outside the page's folder, nothing on
// another address of the machine. Without --no-build it builds the page first, in its
// own checkout, and says which step failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/programs.h"
#include "tests/support/temp_dir_test.h"
#include "tests/web/served_page.h"

namespace {

// 127.0.0.1 is where the page is served; 127.0.0.2 is another address of this machine.
constexpr uint32_t served_address = INADDR_LOOPBACK;
constexpr uint32_t other_address = INADDR_LOOPBACK + 1;

// The status line and headers of the answer to a GET of `target`; "" when no
// connection is taken.
std::string headers_of(int port, const std::string& target, uint32_t host = served_address) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(host);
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

// A cmake of its own on the PATH, which notes where and how it was called, says
// something as cmake does, and fails at the step named by `failing` ("" for none).
class Serve : public TempDirTest {
protected:
    void stand_in_for_cmake(const std::string& failing) {
        ASSERT_EQ(mkdir(path("stubs").c_str(), 0755), 0);
        const std::string script = "#!/bin/sh\necho \"$PWD: $*\" >>" + path("calls") +
                                   "\necho '-- Build files have been written'\n[ \"$1\" != \"" +
                                   failing + "\" ]\n";
        write_file(path("stubs/cmake"), Bytes(script.begin(), script.end()));
        ASSERT_EQ(chmod(path("stubs/cmake").c_str(), 0755), 0);
    }
    std::string calls() const {
        if (!file_exists(path("calls"))) {
            return "";
        }
        const Bytes text = read_file(path("calls"));
        return std::string(text.begin(), text.end());
    }
    std::string search_path() const {
        const char* search = std::getenv("PATH");
        return path("stubs") + ":" + (search != nullptr ? search : "/usr/bin:/bin");
    }
};

TEST_F(Serve, ServesThePagesFilesWithTheirTypesAndNothingElse) {
    stand_in_for_cmake("--build");
    pid_t server = 0;
    const std::string search = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", search_path().c_str(), 1);
    const std::string address = serve_page(PICSHOW_SERVE, PICSHOW_WEB_DIR, &server);
    setenv("PATH", search.c_str(), 1);
    EXPECT_EQ(calls(), "") << "--no-build built the page";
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
    EXPECT_EQ(headers_of(port, "/", other_address), "") << "served on another address";
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

// Without --port the page is where the README says, http://127.0.0.1:8151/: asked of a
// serve in a network namespace of its own (root only), where no other server on this
// machine can hold the port. Its first line is read through a FIFO, then it is ended.
TEST_F(Serve, WithoutAPortThePageIsOnTheREADMEsPort) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root: no network namespace of its own";
    }
    const char* const first_line =
        "mkfifo \"$1/line\" && { \"$0\" --no-build --dir \"$2\" >\"$1/line\" & } && "
        "read -r address <\"$1/line\"; kill $! 2>/dev/null; echo \"$address\"";
    const RunResult r = run_program("/usr/bin/unshare", {"-n", "/bin/sh", "-c", first_line,
                                                         PICSHOW_SERVE, dir, PICSHOW_WEB_DIR});
    if (r.status != 0 && r.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << r.err;
    }
    EXPECT_EQ(r.out, "http://127.0.0.1:8151/\n") << r.err;
}

// Its own checkout's page, built there whatever the directory it is run from, with
// nothing of the build's own output before the address; a failed step is named and
// nothing is served, and so is a page that is not there after the build.
TEST_F(Serve, BuildsThePageFirstAndNamesAFailedStep) {
    struct Case {
        const char* failing;
        std::string calls;
        std::string message;
    };
    const std::string checkout = path("checkout");
    const std::string configure = checkout + ": --preset default\n";
    const std::string build = checkout + ": --build --preset default --target web_page\n";
    const Case cases[] = {
        {"--preset", configure, "serve: cmake --preset default failed\n"},
        {"--build", configure + build,
         "serve: cmake --build --preset default --target web_page failed\n"},
        {"", configure + build,
         "serve: " + path("no-page") +
             "/index.html is missing: the page is built when emscripten is installed "
             "(scripts/setup)\n"},
    };
    // No page folder: a serve that went on without building ends there too, rather
    // than serve.
    ASSERT_EQ(mkdir(checkout.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((checkout + "/scripts").c_str(), 0755), 0);
    write_file(checkout + "/scripts/serve", read_file(PICSHOW_SERVE));
    ASSERT_EQ(chmod((checkout + "/scripts/serve").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        remove_tree(path("stubs"));
        std::remove(path("calls").c_str());
        stand_in_for_cmake(c.failing);
        const RunResult r =
            run_program(checkout + "/scripts/serve", {"--port", "0", "--dir", path("no-page")},
                        {{"PATH", search_path()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(calls(), c.calls);
    }
    // A page folder without the page is not served either.
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    pid_t server = 0;
    EXPECT_EQ(serve_page(checkout + "/scripts/serve", path("empty"), &server), "");
    int status = 0;
    if (server > 0) {
        kill(server, SIGTERM);
        ASSERT_EQ(waitpid(server, &status, 0), server);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

}  // namespace
