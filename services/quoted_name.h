// Names and settings as the host's messages show them. A file name or a setting can
// hold any bytes but the null byte: an escape sequence that would retitle or recolour
// the terminal, a newline that would split the message, bytes that are no character.
// Such a text is shown quoted as a POSIX shell reads it back, on one line, with every
// byte that does not print written as an escape; a text whose characters all print
// is shown exactly as it is.
#pragma once

#include <string>

// The text itself when every character of it prints in the locale the environment
// names (LC_ALL, LC_CTYPE, LANG): printable ASCII in the C locale, and in a UTF-8
// locale also every printable character of several bytes. Otherwise the whole text in
// single quotes, each run of bytes that do not print as $'...' with \a \b \t \n \v
// \f \r or three octal digits, and a single quote as '\''.
std::string quoted_name(const char* text);

// A setting's value inside double quotes, or its quoted form alone when it needs one.
std::string quoted_setting(const char* value);
