// Quoting names for messages: valid UTF-8 of printable characters passes; anything
// else (control characters, C1 controls, DEL, bytes that are not UTF-8) makes the
// whole name quoted, with those bytes as $'...' escapes between single quotes.
#include "picprep/names.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the printable character starting at `at`, or 0 when it is not one.
size_t printable_length(const std::string& s, size_t at) {
    const uint8_t c = uint8_t(s[at]);
    if (c >= 0x20 && c < 0x7F) {
        return 1;
    }
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > s.size()) {
        return 0;
    }
    uint32_t code = c & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = uint8_t(s[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid =
        code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    return valid && code >= 0xA0 && code != 0x2028 && code != 0x2029 ? length : 0;
}

bool all_printable(const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const size_t length = printable_length(s, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string escape(uint8_t c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(c));
            return octal;
        }
    }
}

}  // namespace

std::string printable_name(const std::string& name) {
    if (all_printable(name)) {
        return name;
    }
    // Runs of printable characters in '...', runs of the others in $'...'; a name
    // that begins with an escape starts with '' as coreutils prints it.
    std::string out;
    bool in_escape = false;
    if (printable_length(name, 0) == 0) {
        out = "''";
    }
    for (size_t at = 0; at < name.size();) {
        const size_t length = printable_length(name, at);
        const bool escaped = length == 0;
        if (at == 0 || escaped != in_escape) {
            if (at != 0) {
                out += "'";
            }
            out += escaped ? "$'" : "'";
            in_escape = escaped;
        }
        if (escaped) {
            out += escape(uint8_t(name[at]));
            ++at;
        } else {
            out += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
            at += length;
        }
    }
    return out + "'";
}

std::string printable_text(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            while (at < text.size() && (text[at] == '\n' || text[at] == ' ')) {
                ++at;
            }
            if (at < text.size() && !out.empty()) {
                out += "; ";
            }
            continue;
        }
        const size_t length = printable_length(text, at);
        if (length == 0) {
            out += '?';
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string file_stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}
