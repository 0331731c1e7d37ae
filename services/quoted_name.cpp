// Quoting names and settings for the host's messages, in the form a POSIX shell with
// $'...' reads back as the same bytes: 'nofile'$'\033'']0;title'. The locale the
// environment names decides which characters print; the programs never set their own
// locale, so the name's characters are decoded through a locale object of their own.
#include "services/quoted_name.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstring>

#include "machine/machine.h"

namespace {

// The control characters that have a letter of their own inside $'...'.
const char letter_escapes[] = "\a\b\t\n\v\f\r";
const char escape_letters[] = "abtnvfr";

// The environment's character type, or the C locale's where it names none that exists.
locale_t character_locale() {
    static locale_t locale = nullptr;
    if (locale == nullptr) {
        locale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    }
    if (locale == nullptr) {
        locale = newlocale(LC_CTYPE_MASK, "C", locale_t(nullptr));
    }
    return locale;
}

// The length of the printable character at `text` (of `left` bytes), or 0 when the
// byte there begins no character that prints: an invalid or cut-off sequence, or a
// control character.
size_t printable_length(const char* text, size_t left) {
    mbstate_t state{};
    wchar_t character = 0;
    const size_t length = mbrtowc(&character, text, left, &state);
    if (length == 0 || length > left || !iswprint(wint_t(character))) {
        return 0;
    }
    return length;
}

// The quoted form, decoded in the locale made current by the caller.
std::string quote(const char* text, size_t size) {
    std::string out = "'";
    bool in_escapes = false;  // inside $'...'
    for (size_t i = 0; i < size;) {
        const size_t length = printable_length(text + i, size - i);
        if (length == 0) {
            if (!in_escapes) {
                out += "'$'";
                in_escapes = true;
            }
            const unsigned char byte = static_cast<unsigned char>(text[i]);
            const char* letter = byte != 0 ? std::strchr(letter_escapes, byte) : nullptr;
            out += '\\';
            if (letter != nullptr) {
                out += escape_letters[letter - letter_escapes];
            } else {
                out += char('0' + (byte >> 6));
                out += char('0' + ((byte >> 3) & 7));
                out += char('0' + (byte & 7));
            }
            ++i;
            continue;
        }
        if (in_escapes) {
            out += "''";
            in_escapes = false;
        }
        if (text[i] == '\'') {
            out += "'\\''";
        } else {
            out.append(text + i, length);
        }
        i += length;
    }
    out += '\'';
    return out;
}

bool all_printable(const char* text, size_t size) {
    for (size_t i = 0; i < size;) {
        const size_t length = printable_length(text + i, size - i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

std::string quoted_name(const char* text) {
    const size_t size = std::strlen(text);
    const locale_t locale = character_locale();
    const locale_t previous = locale != nullptr ? uselocale(locale) : nullptr;
    std::string shown = all_printable(text, size) ? std::string(text, size) : quote(text, size);
    if (previous != nullptr) {
        uselocale(previous);
    }
    return shown;
}

std::string quoted_setting(const char* value) {
    const std::string shown = quoted_name(value);
    return shown == value ? "\"" + shown + "\"" : shown;
}

const char* machine_shown_name(const char* name) {
    static std::string shown;
    shown = quoted_name(name);
    return shown.c_str();
}
