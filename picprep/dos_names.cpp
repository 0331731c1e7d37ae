// 8.3 names for the pictures on a DOS disk. DOS keeps a name of at most eight
// characters and an extension of three, in capitals; besides letters and digits it
// takes a few marks, of which '%' cannot stand in a batch file (it starts a
// parameter) and '~' is avoided because DOSBox-X finds no file whose name holds one.
// Bytes above 127 depend on the machine's code page, so they are replaced too.
#include "picprep/dos_names.h"

#include <set>
#include <string_view>

#include "picprep/names.h"

namespace {

constexpr size_t base_length = 8;

// DOS's character devices: a file of that name (whatever its extension) cannot be
// opened, since DOS opens the device instead.
constexpr std::string_view devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&'()-@^_{}").find(c) != std::string_view::npos;
}

// A UTF-8 sequence's bytes after the first.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string dos_base(const std::string& picture) {
    std::string base;
    for (char c : file_stem(picture)) {
        if (continuation(c)) {
            continue;
        }
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        base += kept(c) ? c : '_';
        if (base.size() == base_length) {
            break;
        }
    }
    return base.empty() ? "PICTURE" : base;
}

bool is_device(const std::string& base) {
    for (std::string_view device : devices) {
        if (base == device) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> dos_names(const std::vector<std::string>& pictures, OutputKind kind) {
    const std::string extension = kind == OutputKind::bitmap ? ".BMP" : ".4PL";
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& picture : pictures) {
        const std::string base = dos_base(picture);
        std::string name = base;
        for (int n = 2; taken.count(name) != 0 || is_device(name); ++n) {
            const std::string number = std::to_string(n);
            name = base.substr(0, base_length - number.size()) + number;
        }
        taken.insert(name);
        names.push_back(name + extension);
    }
    return names;
}

std::string dos_text(const std::string& name) {
    std::string text;
    for (char c : name) {
        if (c >= ' ' && c <= '~') {
            text += c;
        } else if (!continuation(c)) {
            text += '?';
        }
    }
    return text;
}
