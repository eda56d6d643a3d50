// Traces of the serial line: one line for each frame sent and each run of bytes received, as
// ups-output --trace, ups-output-cli --trace and the simulator's log all write them, so that two
// traces of one conversation can be laid side by side:
//
//   # /dev/ttyUSB0 opened at 14:03:27.125
//      1050.6 tx   7E 30 30 50 30 30 37 50 41 52 30 30 30 33  |~00P007PAR0003|
//      1101.9 rx   7E 30 30 44 30 30 34 30 30 45 36  |~00D00400E6|
//
// A line gives the milliseconds since the start (the port's opening, or the simulator's start),
// the direction as its writer sees it (tx sent, rx received, drop discarded unread), the bytes in
// hex and their printable form, "." standing for every byte outside printable ASCII. Lines that
// begin with "#" are comments. A line holds at most TraceLineBytes bytes; more go on further
// lines with the same time and direction.
#pragma once

#include "serial_port.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t TraceLineBytes = 32;

// Bytes received within this many milliseconds of the previous ones, with nothing else on the
// line in between, continue their line: a reply split by a pause shows as the pieces it came
// in, while one that merely took several reads stays whole.
constexpr unsigned TraceJoinMs = 20;

// Bytes as upper-case hex pairs separated by spaces: "7E 30 30"; empty for none.
std::string HexBytes(const std::vector<unsigned char>& bytes);

// Bytes as they may be shown anywhere: printable ASCII as it is, every other byte as ".".
std::string PrintableBytes(const unsigned char* bytes, std::size_t count);

// Bytes in hex, then their printable form between bars, as a trace line shows them:
// "7E 30 30  |~00|"; "  ||" for none.
std::string HexAndPrintable(const unsigned char* bytes, std::size_t count);

// The trace lines for bytes that went in direction (at most 4 characters) at ms, each ending in
// a newline.
std::string TraceLines(double ms, std::string_view direction, const unsigned char* bytes,
                       std::size_t count);

// A comment line: "# " and the text made printable, then " at HH:MM:SS.mmm" of the local clock.
std::string TraceComment(std::string_view text);

// Writes the trace of one port to a stream. Lines are gathered in memory and written out only
// when an exchange ends, the port closes, or Flush() is called, so that the trace never holds
// up a wait on the line. Add it to a port with TPort::AddTap; remove it before destroying it.
class TLineTrace : public Serial::TPortTap {
public:
  explicit TLineTrace(std::FILE* out) : FOut(out) {}
  ~TLineTrace() override { Flush(); }
  TLineTrace(const TLineTrace&) = delete;
  TLineTrace& operator=(const TLineTrace&) = delete;

  // Writes out every line gathered so far, the one still growing included.
  void Flush();

  void Opened(const std::string& path) override;
  void Written(const unsigned char* bytes, std::size_t count) override;
  void Received(const unsigned char* bytes, std::size_t count) override;
  void ExchangeEnded() override { Flush(); }
  void Closing() override { Flush(); }
  // Joins the note to the header line ("# PATH opened at ...; NOTE") while that line has not
  // been written out yet, else adds it as a comment line of its own.
  void LineNote(const std::string& text) override;

private:
  using TClock = std::chrono::steady_clock;
  enum class TDirection { None, Sent, Received };
  void Add(TDirection direction, const unsigned char* bytes, std::size_t count);
  void EndLine();

  std::FILE* FOut;
  TClock::time_point FStart = TClock::now();
  std::string FPending;                       // finished lines not yet written out
  std::size_t FHeaderEnd = std::string::npos; // the header's line break in FPending, if there
  // The line still growing: its direction, its time and bytes, and when its last bytes came.
  TDirection FDirection = TDirection::None;
  double FLineMs = 0;
  TClock::time_point FLast;
  std::vector<unsigned char> FBytes;
};
