// Text from outside the program (a reply from the UPS, a path, an argument) made safe for where
// it is printed: TerminalText for a terminal, JsonText for a JSON report. The report calls each
// of these in one place, for every text it prints.
#pragma once

#include "terminal_text.h"

#include <nlohmann/json.hpp>
#include <string>

// object as JSON text indented by indent spaces: control characters escaped as JSON has them,
// bytes that are not valid UTF-8 replaced by U+FFFD. Never throws for the bytes it is given.
std::string JsonText(const nlohmann::json& object, int indent);
