#include "frames.h"

#include <cstdio>
#include <cstring>

namespace {

// A text frame of the given characters, sent without a terminating NUL; empty when too long.
TFrame TextFrame(const char* text) {
  TFrame frame;
  const std::size_t length = std::strlen(text);
  if (length <= frame.Bytes.size()) {
    std::memcpy(frame.Bytes.data(), text, length);
    frame.Length = length;
  }
  return frame;
}

// A HEX frame: the text head, the register 00 03, the data bytes, and the checksum over it all.
TFrame HexFrame(const char* head, std::initializer_list<unsigned char> data) {
  TFrame frame;
  std::size_t length = std::strlen(head);
  std::memcpy(frame.Bytes.data(), head, length);
  frame.Bytes[length++] = 0x00;
  frame.Bytes[length++] = 0x03;
  for (unsigned char byte : data)
    frame.Bytes[length++] = byte;
  frame.Bytes[length] = CheckSum(frame.Bytes.data(), length);
  frame.Length = length + 1;
  return frame;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool BeginsWithFourHexDigits(const unsigned char* body, std::size_t length) {
  if (length < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!IsHexDigit(body[i])) return false;
  return true;
}

} // namespace

const char* ProtocolName(int protocol) {
  switch (protocol) {
  case upSov:
    return "SOV";
  case upPar:
    return "PAR";
  case upHex:
    return "HEX";
  default:
    return "?";
  }
}

TFrame QueryFrame(int protocol) {
  switch (protocol) {
  case upSov:
    return TextFrame("~00P003SOV");
  case upPar:
    return TextFrame("~00P007PAR0003");
  case upHex:
    return HexFrame("~00P006HEX", {});
  default:
    return {};
  }
}

std::optional<TFrame> SetFrame(int protocol, long long voltage) {
  if (voltage < 0) return std::nullopt;
  char text[32]; // the longest frame formed here is 18 characters
  switch (protocol) {
  case upSov:
    if (voltage > 999) return std::nullopt;
    std::snprintf(text, sizeof text, "~00S006SOV%03d", int(voltage));
    return TextFrame(text);
  case upPar:
    if (voltage > 0xFFFF) return std::nullopt;
    std::snprintf(text, sizeof text, "~00S011PAR0003%04X", unsigned(voltage));
    return TextFrame(text);
  case upHex:
    if (voltage > 0xFFFF) return std::nullopt;
    return HexFrame("~00S008HEX", {(unsigned char)(voltage >> 8), (unsigned char)(voltage & 0xFF)});
  default:
    return std::nullopt;
  }
}

unsigned char CheckSum(const unsigned char* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += bytes[i];
  return (unsigned char)(sum & 0xFF);
}

std::optional<int> ReplyBodyLength(const unsigned char* header) {
  if (header[0] != '~' || header[3] != ReplyTypeData) return std::nullopt;
  const int length =
      (int(header[4]) - 48) * 100 + (int(header[5]) - 48) * 10 + (int(header[6]) - 48);
  if (length < 0 || length > ReplyBodyMax) return std::nullopt;
  return length;
}

std::optional<TReplyHeader> ReplyHeaderFields(const unsigned char* bytes, std::size_t count) {
  if (count < std::size_t(ReplyHeaderLength) || bytes[0] != '~' || !IsDigit(bytes[4]) ||
      !IsDigit(bytes[5]) || !IsDigit(bytes[6]))
    return std::nullopt;
  return TReplyHeader{bytes[3], (bytes[4] - '0') * 100 + (bytes[5] - '0') * 10 + (bytes[6] - '0')};
}

unsigned HexToInt(const char* four) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = (unsigned char)four[i];
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    const unsigned digit = c >= 'A' ? unsigned(c) - 55 : unsigned(c) - 48;
    value = value * 16 + digit;
  }
  return value;
}

std::optional<unsigned> DecodeVoltage(int protocol, const unsigned char* body, std::size_t length) {
  switch (protocol) {
  case upPar:
    if (length < 4) return std::nullopt;
    return HexToInt(reinterpret_cast<const char*>(body));
  case upHex:
    if (length < 2) return std::nullopt;
    return unsigned(body[0]) * 256 + unsigned(body[1]);
  default:
    return std::nullopt;
  }
}

bool BodyFitsDialect(int protocol, const unsigned char* body, std::size_t length) {
  switch (protocol) {
  case upPar:
    return length < 4 || BeginsWithFourHexDigits(body, length);
  case upHex:
    return !BeginsWithFourHexDigits(body, length);
  case upSov:
    // The text is split up to its first NUL: a body that holds one is not a text of fields,
    // while any other byte may be (offers are shown escaped whatever they hold). A PAR answer's
    // body of four hexadecimal digits would be a lone first field, which offers nothing: a real
    // SOV UPS with such a body could never be set, and a late PAR reply would be found as one.
    if (length == 4 && BeginsWithFourHexDigits(body, length)) return false;
    return length == 0 || std::memchr(body, 0, length) == nullptr;
  default:
    return false;
  }
}

bool IsAccepted(const unsigned char* reply) {
  return reply[0] == '~' && reply[3] == 'A';
}
