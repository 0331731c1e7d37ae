// File names in messages: printed as they are when every character is printable,
// else quoted as a shell would need them, so that no control character from a
// name ever reaches the terminal; and the part of a picture's name outputs are
// named after.
#pragma once

#include <string>

// `name` as it is, or in the shell-escape quoting of coreutils: 'a'$'\n''b'.
std::string printable_name(const std::string& name);

// A message text from a library with every unprintable character turned into '?'
// and the lines joined by "; ".
std::string printable_text(const std::string& text);

// A picture's file name without its directory and its last extension (a leading dot
// is part of the name): "photos/beach.jpg" gives "beach".
std::string file_stem(const std::string& path);
