// Text from outside the program (a reply from the UPS, a path, a file, sysfs) made safe for where
// it is printed, in one place for each destination.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// text for a terminal: printable ASCII and valid UTF-8 characters from U+00A0 on stay as they
// are; every other byte (control bytes such as ESC, CR and LF, DEL, the C1 controls, bytes that
// are not valid UTF-8) is shown as \xNN, and a backslash as \\, so the text cannot move the
// cursor, change the terminal or pass for something it is not.
std::string TerminalText(std::string_view text);

// object as JSON text indented by indent spaces: control characters escaped as JSON has them,
// bytes that are not valid UTF-8 replaced by U+FFFD. Never throws for the bytes it is given.
std::string JsonText(const nlohmann::json& object, int indent);
