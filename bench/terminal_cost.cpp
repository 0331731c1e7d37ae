// What a picture in the terminal costs: the test card drawn by picshow in each of its
// terminal graphics, against chafa's own command line drawing the same bitmap in the
// same terminal and img2sixel drawing it at picshow's sixel size. Every run is a
// whole process on a pseudo-terminal of 160 × 48 cells that reports 1280 × 960
// pixels and answers the queries a terminal with sixels answers (the primary device
// attributes with sixels among them, and a sixel limit of the whole window), as
// xterm does. The cases take turns, each round in a new random order, and each
// figure is a median over the rounds:
//   bytes  what the program wrote until the picture was out
//   ms     from the start of the process to the last byte of the picture
// picshow waits for a key once the picture is out; the picture is taken to be out
// when the terminal has had nothing more for a quarter of a second, and the key is
// pressed then.
//
//   terminal_cost PICSHOW CHAFA IMG2SIXEL TESTCARD [ROUNDS]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace {

constexpr int default_rounds = 9;
constexpr int quiet_ms = 250;
constexpr int bound_ms = 20000;
constexpr unsigned short columns = 160, rows = 48, width = 1280, height = 960;

const std::string attributes_query = "\x1b[c";
const std::string attributes_answer = "\x1b[?63;1;2;4;6;9;15;22c";
const std::string sixel_limit_query = "\x1b[?2;1;0S";
const std::string sixel_limit_answer = "\x1b[?2;0;1280;960S";

struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=VALUE before the cleaned environment
    bool waits_for_key;
    std::vector<double> bytes;
    std::vector<double> ms;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Answers each query once it has come whole, as a terminal does; `looked` holds, for
// each query, where the search for it goes on.
void answer_queries(int master, const std::string& out, size_t looked[2]) {
    const std::pair<std::string, std::string> queries[2] = {
        {attributes_query, attributes_answer}, {sixel_limit_query, sixel_limit_answer}};
    for (int q = 0; q < 2; ++q) {
        const auto& [query, answer] = queries[q];
        size_t at;
        while ((at = out.find(query, looked[q])) != std::string::npos) {
            (void)!write(master, answer.data(), answer.size());
            looked[q] = at + query.size();
        }
        looked[q] =
            std::max(looked[q], out.size() >= query.size() ? out.size() - query.size() + 1 : 0);
    }
}

// One run of `c`: its bytes and the time of its picture's last byte.
bool run_once(Case* c) {
    std::vector<std::string> env_text = c->env;
    const std::vector<std::string> rest =
        environment_without({"PC1512_", "TERM=", "COLORTERM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    env_text.insert(env_text.end(), rest.begin(), rest.end());
    env_text.push_back("TERM=xterm-256color");
    env_text.push_back("COLORTERM=truecolor");
    std::vector<char*> env = exec_list(env_text);
    std::vector<char*> argv = exec_list(c->argv);
    winsize ws{rows, columns, width, height};
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    if (child == 0) {
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    std::string out;
    size_t looked[2] = {0, 0};
    double last_ms = 0;
    double quiet_since = 0;
    char buffer[65536];
    bool ended = false;
    int status = 0;
    while (milliseconds_since(start) < bound_ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) {
                break;  // the program has ended and closed the terminal
            }
            out.append(buffer, size_t(got));
            last_ms = quiet_since = milliseconds_since(start);
            answer_queries(master, out, looked);
            continue;
        }
        if (!c->waits_for_key && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        if (c->waits_for_key && !out.empty() &&
            milliseconds_since(start) - quiet_since > quiet_ms) {
            break;
        }
    }
    const size_t bytes = out.size();
    if (c->waits_for_key) {
        (void)!write(master, "k", 1);
    }
    for (int waited = 0; !ended && waited < bound_ms; waited += 5) {
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && read(master, buffer, sizeof buffer) > 0) {
        }
        ended = waitpid(child, &status, WNOHANG) == child;
        usleep(5000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(master);
    c->bytes.push_back(double(bytes));
    c->ms.push_back(last_ms);
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: terminal_cost PICSHOW CHAFA IMG2SIXEL TESTCARD [ROUNDS]\n");
        return 2;
    }
    const std::string picshow = argv[1], chafa = argv[2], img2sixel = argv[3], card = argv[4];
    const int rounds = argc > 5 ? std::atoi(argv[5]) : default_rounds;
    const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
    auto shown = [&](const char* graphics) {
        return std::vector<std::string>{"PC1512_DISPLAY=terminal",
                                        std::string("PC1512_TERMINAL=") + graphics};
    };
    std::vector<Case> cases = {
        {"picshow sixel", {picshow, card}, shown("sixel"), true, {}, {}},
        {"chafa -f sixels", {chafa, "-f", "sixels", "-s", size, card}, {}, false, {}, {}},
        {"img2sixel, picshow's size",
         {img2sixel, "-w", "1248", "-h", "936", card},
         {},
         false,
         {},
         {}},
        {"picshow kitty", {picshow, card}, shown("kitty"), true, {}, {}},
        {"chafa -f kitty", {chafa, "-f", "kitty", "-s", size, card}, {}, false, {}, {}},
        {"picshow symbols", {picshow, card}, shown("symbols"), true, {}, {}},
        {"chafa -f symbols", {chafa, "-f", "symbols", "-s", size, card}, {}, false, {}, {}},
    };
    std::mt19937 shuffle(12345);
    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t i : order) {
            if (!run_once(&cases[i])) {
                std::fprintf(stderr, "%s did not end well\n", cases[i].name.c_str());
                return 1;
            }
        }
    }
    std::printf("test card on %ux%u cells of %ux%u pixels, medians of %d rounds\n\n", columns, rows,
                width / columns, height / rows, rounds);
    std::printf("| program | bytes a draw | ms until the picture is out |\n|---|---|---|\n");
    for (const Case& c : cases) {
        std::printf("| %s | %.0f | %.1f |\n", c.name.c_str(), median(c.bytes), median(c.ms));
    }
    return 0;
}
