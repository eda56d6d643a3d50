// The UPS command language: the query and set frames of the three dialects, the checksum of the
// HEX dialect, the checks of reply headers and set replies, and the voltage in PAR and HEX reply
// bodies. Everything here is pure, keeps no state and needs no link; the offers of an SOV reply
// are split by the link's field splitter, in offers.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The command dialects a UPS may speak. The values are fixed: the window stores them as ints.
enum TUPSProtocol : int { upPar = 0, upHex = 1, upSov = 2 };

// Name of a dialect for people: "SOV", "PAR", "HEX"; "?" for any other value.
const char* ProtocolName(int protocol);

// One command frame, in a fixed buffer: Length bytes of Bytes are sent, nothing after them.
struct TFrame {
  std::array<unsigned char, 24> Bytes{};
  std::size_t Length = 0;
};

// The query frame of a dialect; an empty frame for a value that names no dialect.
TFrame QueryFrame(int protocol);

// The set frame that writes voltage volts in a dialect. Nothing when the voltage does not fit
// the dialect's field (negative; above 999 for SOV; above 0xFFFF for PAR and HEX) or protocol
// names no dialect: a frame whose digits overrun its length field must never be sent.
std::optional<TFrame> SetFrame(int protocol, long long voltage);

// Sum of count bytes, kept to 8 bits.
unsigned char CheckSum(const unsigned char* bytes, std::size_t count);

// Reply sizes, in bytes.
constexpr int ReplyHeaderLength = 7;
constexpr int ReplyBodyMax = 119;
constexpr int SetReplyLength = 4;

// The reply type, at byte 3, of a query reply.
constexpr unsigned char ReplyTypeData = 'D';

// The body length L that a 7-byte query reply header announces, or nothing when the header is
// not valid: byte 0 not "~", byte 3 not "D", or L outside 0 to 119. L is computed from the three
// length bytes as decimal digits without checking that they are digits.
std::optional<int> ReplyBodyLength(const unsigned char* header);

// What a reply header says, whether or not it passes its check.
struct TReplyHeader {
  unsigned char Type = 0; // byte 3; a query reply carries ReplyTypeData
  int Length = 0;         // the body length that bytes 4 to 6 spell, 0 to 999
};

// The fields of count bytes that begin as a reply header is shaped: "~" at byte 0 and decimal
// digits at bytes 4 to 6, whatever the type and the length. Nothing when fewer than 7 bytes
// came or they are not shaped so. A shaped header that ReplyBodyLength refuses has a type other
// than ReplyTypeData or a length above ReplyBodyMax.
std::optional<TReplyHeader> ReplyHeaderFields(const unsigned char* bytes, std::size_t count);

// Four characters read as a hexadecimal number, most significant first. Letters count from "A"
// upward in either case; the characters are not validated.
unsigned HexToInt(const char* four);

// The present output voltage in a PAR or HEX reply body of length bytes. Nothing when the body
// is shorter than the dialect's voltage field (4 characters for PAR, 2 bytes for HEX) or the
// dialect is not PAR or HEX.
std::optional<unsigned> DecodeVoltage(int protocol, const unsigned char* body, std::size_t length);

// False when a query reply body of length bytes cannot be the answer of a UPS of the dialect, as
// the late answer to an earlier query can be: a PAR body whose first four characters are not
// hexadecimal digits; a HEX body that begins with four hexadecimal digit characters, as a PAR
// answer does (its voltage would be 12336 V or more); an SOV body that holds a NUL, which no text
// of fields does (a HEX answer's high byte for any voltage below 256), or that is nothing but
// four hexadecimal digits, a PAR answer's whole body (as an SOV text it would be one field, which
// offers nothing). True otherwise, also for a body too short to carry a voltage (DecodeVoltage
// refuses it).
bool BodyFitsDialect(int protocol, const unsigned char* body, std::size_t length);

// True when a 4-byte set reply accepts the setting: "~" at byte 0 and "A" at byte 3.
bool IsAccepted(const unsigned char* reply);
