#include "safe_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence for a character from U+00A0 on at the start of text,
// or 0 when there is none there.
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return (unsigned char)text[i]; };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < smallest[length] || codePoint > 0x10FFFF) return 0; // overlong or too large
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;           // surrogates
  if (codePoint < 0xA0) return 0;                                     // the C1 controls
  return length;
}

} // namespace

std::string TerminalText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const unsigned char c = (unsigned char)text.front();
    if (c == '\\') {
      safe += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      safe += char(c);
    } else if (const std::size_t length = PrintableSequence(text); length > 0) {
      safe.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      safe += escaped;
    }
    text.remove_prefix(1);
  }
  return safe;
}

std::string JsonText(const nlohmann::json& object, int indent) {
  return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
