// Text from outside a program (a reply from a device, a path, an argument) made safe to print on
// a terminal.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// text for a terminal: printable ASCII and valid UTF-8 characters from U+00A0 on stay as they
// are; every other byte (control bytes such as ESC, CR and LF, DEL, the C1 controls, the bytes of
// format characters such as the bidirectional controls U+202A to U+202E and U+2066 to U+2069 and
// of the line and paragraph separators, bytes that are not valid UTF-8) is shown as \xNN, and a
// backslash as \\, so the text cannot move the cursor, change the terminal or pass for something it
// is not.
std::string TerminalText(std::string_view text);

// The bytes that text stands for as TerminalText shows them, for text shown that way and perhaps
// edited: each "\xNN" (two hex digits, either case) is the byte NN, "\\" a backslash, and the
// rest is taken as it is, a backslash before anything else included. Gives back the bytes
// TerminalText was given: BytesFromTerminalText(TerminalText(b)) == b for any b.
std::string BytesFromTerminalText(std::string_view text);

// The columns UTF-8 text takes on a terminal: one for each character, whatever bytes it takes,
// as in the Latin, Greek and Cyrillic scripts.
std::size_t TerminalColumns(std::string_view text);

} // namespace Platform
