#include "terminal_text.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at the start of text that encodes a character from
// U+00A0 on, or 0 when it is not one (invalid, overlong, a surrogate, beyond U+10FFFF, or a C1
// control, which terminals obey as they do ESC sequences).
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF; // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

} // namespace

namespace Platform {

std::string TerminalText(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const auto c = std::uint8_t(text[0]);
    std::size_t taken = 1;
    if (c == '\\') {
      safe += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      safe += char(c);
    } else if (std::size_t length = PrintableSequence(text)) {
      safe.append(text.substr(0, length));
      taken = length;
    } else {
      safe += "\\x";
      safe += Hex[c >> 4];
      safe += Hex[c & 0xF];
    }
    text.remove_prefix(taken);
  }
  return safe;
}

} // namespace Platform
