// The README and the manual pages must tell the same: every setting the README names
// (the PC1512_* variables, wherever it names them) is described in the ENVIRONMENT
// section of both pages, and every message in the README's tables of messages (any
// table with a "message" column) appears in the DIAGNOSTICS of the pages of its
// programs. The pages are read as man shows them, rendered by groff, so that font
// changes and quoting in the source do not matter; placeholders such as FILE or
// <reason> stand for any text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace {

const std::string source_dir = PICSHOW_SOURCE_DIR;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs of blanks and line ends as one space, so that wrapping and indentation do not
// matter.
std::string collapse_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blank && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out += blank ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// A manual page as plain text, as man shows it, on lines long enough never to wrap.
std::string render_manual(const std::string& path) {
    const std::string command = "groff -man -Tascii -P-cbou -rLL=100000n '" + path + "' 2>&1";
    std::string text;
    if (std::FILE* groff = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, groff)) > 0) {
            text.append(buffer, got);
        }
        pclose(groff);
    }
    return text;
}

// The text of the section headed `name` in a rendered page, spaces collapsed.
std::string manual_section(const std::string& rendered, const std::string& name) {
    std::istringstream lines(rendered);
    std::string line, text;
    bool inside = false;
    while (std::getline(lines, line)) {
        const bool heading = !line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
                             std::none_of(line.begin(), line.end(), [](char c) {
                                 return std::islower(static_cast<unsigned char>(c));
                             });
        if (heading) {
            inside = line == name;
        } else if (inside) {
            text += line + "\n";
        }
    }
    return collapse_spaces(text);
}

struct Page {
    std::string program;      // "picshow"
    std::string environment;  // its ENVIRONMENT section
    std::string diagnostics;  // its DIAGNOSTICS section
};

Page read_page(const std::string& program, const std::string& path) {
    const std::string rendered = render_manual(path);
    return {program, manual_section(rendered, "ENVIRONMENT"),
            manual_section(rendered, "DIAGNOSTICS")};
}

// Every PC1512_* name in the README, once each.
std::set<std::string> readme_settings(const std::string& readme) {
    std::set<std::string> names;
    const std::regex name("PC1512_[A-Z0-9_]*[A-Z0-9]");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.insert(it->str());
    }
    return names;
}

struct Message {
    std::string text;
    std::string programs;  // the table's program cell, lower case; empty: no such column
};

std::vector<std::string> table_cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    bool in_code = false;
    for (size_t i = row.find('|') + 1; i < row.size(); ++i) {
        if (row[i] == '`') {
            in_code = !in_code;
        }
        if (row[i] == '|' && !in_code) {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::string lower_trimmed(const std::string& text) {
    std::string out = collapse_spaces(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The messages of every table whose header has a "message" column: each code span in
// that column of its rows, with the row's "program" cell.
std::vector<Message> readme_messages(const std::string& readme) {
    std::vector<Message> messages;
    std::istringstream lines(readme);
    std::string line;
    int message_column = -1, program_column = -1;
    bool in_table = false;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '|') {
            in_table = false;
            continue;
        }
        const std::vector<std::string> cells = table_cells(line);
        if (!in_table) {  // the header row
            in_table = true;
            message_column = program_column = -1;
            for (size_t i = 0; i < cells.size(); ++i) {
                if (lower_trimmed(cells[i]) == "message")
                    message_column = int(i);
                if (lower_trimmed(cells[i]) == "program")
                    program_column = int(i);
            }
            continue;
        }
        if (message_column < 0 || size_t(message_column) >= cells.size()) {
            continue;
        }
        const std::string& cell = cells[size_t(message_column)];
        const std::string programs = program_column >= 0 && size_t(program_column) < cells.size()
                                         ? lower_trimmed(cells[size_t(program_column)])
                                         : "";
        for (size_t open = cell.find('`'); open != std::string::npos;) {
            const size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            messages.push_back({cell.substr(open + 1, close - open - 1), programs});
            open = cell.find('`', close + 1);
        }
    }
    return messages;
}

bool message_is_for(const Message& message, const std::string& program) {
    const std::string& p = message.programs;
    return p.empty() || p.find("both") != std::string::npos || p.find(program) != std::string::npos;
}

// The fixed parts of a message, in order: a leading FILE: or 4PLFILE: and any
// <placeholder> stand for text the program fills in.
std::vector<std::string> fixed_parts(const std::string& message) {
    const std::string marked = std::regex_replace(
        std::regex_replace(message, std::regex("^[A-Z0-9]*[A-Z][A-Z0-9]*(?=:)"), "\x01"),
        std::regex("<[^>]*>"), "\x01");
    std::vector<std::string> parts;
    std::istringstream pieces(marked);
    std::string piece;
    while (std::getline(pieces, piece, '\x01')) {
        piece = collapse_spaces(piece);
        if (!piece.empty()) {
            parts.push_back(piece);
        }
    }
    return parts;
}

bool shows_in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            return false;
        }
        at += part.size();
    }
    return true;
}

bool names_variable(const std::string& text, const std::string& name) {
    return std::regex_search(text, std::regex("(^|[^A-Z0-9_])" + name + "($|[^A-Z0-9_])"));
}

// What the README lists and a page lacks, one line each.
std::vector<std::string> disagreements(const std::string& readme, const std::vector<Page>& pages) {
    std::vector<std::string> missing;
    for (const Page& page : pages) {
        for (const std::string& name : readme_settings(readme)) {
            if (!names_variable(page.environment, name)) {
                missing.push_back(page.program + " ENVIRONMENT lacks " + name);
            }
        }
        for (const Message& message : readme_messages(readme)) {
            if (message_is_for(message, page.program) &&
                !shows_in_order(page.diagnostics, fixed_parts(message.text))) {
                missing.push_back(page.program + " DIAGNOSTICS lacks " + message.text);
            }
        }
    }
    return missing;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

}  // namespace

TEST(Documentation, TheManualPagesHoldEverySettingAndMessageOfTheReadme) {
    const std::string readme = read_text(source_dir + "/README.md");
    const std::vector<Page> pages = {read_page("picshow", source_dir + "/man/picshow.1"),
                                     read_page("scrshow", source_dir + "/man/scrshow.1")};
    // A README or a page that could not be read, or a table the reading no longer
    // finds, would make the comparison pass on nothing.
    ASSERT_GE(readme_settings(readme).size(), 4u);
    ASSERT_GE(readme_messages(readme).size(), 10u);
    for (const Page& page : pages) {
        ASSERT_FALSE(page.environment.empty()) << page.program;
        ASSERT_FALSE(page.diagnostics.empty()) << page.program;
    }
    EXPECT_EQ(joined(disagreements(readme, pages)), "");
}

// The comparison itself, on a small README and page: a table in another column order
// and with an extra column still counts, a placeholder matches any text, each page is
// held to its own program's messages, and what is missing or altered is reported.
TEST(Documentation, TheComparisonFindsWhatAPageLacks) {
    const std::string readme =
        "Set `PC1512_ONE=x`; PC1512_TWO too.\n"
        "\n"
        "| when | program | message | note |\n"
        "|---|---|---|---|\n"
        "| always | both | `FILE: cannot go` | - |\n"
        "| never | picshow | `Gone: <reason> (sorry)` | - |\n"
        "| rarely | scrshow | `Only scrshow's` | - |\n"
        "| at once | picshow | `Exactly this.` | - |\n"
        "\n"
        "| variable | values |\n"
        "|---|---|\n"
        "| `NOT_A_MESSAGE` | a table without a message column |\n";
    // A directory of its own: suites run side by side on one machine never share it.
    const std::string dir = make_temp_dir();
    const std::string page_path = dir + "/fixture.1";
    std::ofstream(page_path) << ".TH FIXTURE 1\n"
                                ".SH DIAGNOSTICS\n"
                                ".TP\n.IB name \": cannot go\"\nWhen it cannot.\n"
                                ".TP\n.BI \"Gone: \" why \" (sorry)\"\nWhen gone.\n"
                                ".TP\n.B Exactly that.\nAltered.\n"
                                ".SH ENVIRONMENT\n.TP\n.B PC1512_ONE\nOne.\n"
                                ".TP\n.B PC1512_TWOS\nNot two.\n";
    const std::string rendered = render_manual(page_path);
    remove_tree(dir);
    const Page page{"picshow", manual_section(rendered, "ENVIRONMENT"),
                    manual_section(rendered, "DIAGNOSTICS")};
    EXPECT_EQ(joined(disagreements(readme, {page})),
              "picshow ENVIRONMENT lacks PC1512_TWO\n"
              "picshow DIAGNOSTICS lacks Exactly this.\n");
}
