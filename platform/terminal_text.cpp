#include "terminal_text.h"

#include <cstdint>

namespace {

// True for the format characters (category Cf) and the line and paragraph separators: they show
// nothing of their own but reorder, join or break the text around them, so a name could show
// reversed (U+202E) or pass for another.
bool IsFormatCharacter(std::uint32_t c) {
  static constexpr std::uint32_t Ranges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : Ranges)
    if (c >= range[0] && c <= range[1]) return true;
  return false;
}

// The length of the valid UTF-8 sequence at the start of text that encodes a character from
// U+00A0 on, or 0 when it is not one (invalid, overlong, a surrogate, beyond U+10FFFF, a C1
// control, which terminals obey as they do ESC sequences, or a format character).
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
  std::uint32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    code = (code << 6) | (byte(i) & 0x3F);
  return IsFormatCharacter(code) ? 0 : length;
}

// The value of a hex digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

std::string BytesFromTerminalText(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  while (!text.empty()) {
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
      bytes += '\\';
      text.remove_prefix(2);
    } else if (text.size() >= 4 && text[0] == '\\' && text[1] == 'x' && HexValue(text[2]) >= 0 &&
               HexValue(text[3]) >= 0) {
      bytes += char(HexValue(text[2]) * 16 + HexValue(text[3]));
      text.remove_prefix(4);
    } else {
      bytes += text[0];
      text.remove_prefix(1);
    }
  }
  return bytes;
}

std::size_t TerminalColumns(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text)
    columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80; // a byte that begins a character
  return columns;
}

} // namespace Platform
