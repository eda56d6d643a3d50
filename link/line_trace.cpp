/*
 * Formats bytes for serial-line traces and gathers them in TLineTrace. Add grows one line in
 * FBytes until the direction changes, the line is full or a pause passes. EndLine turns that line
 * into text in FPending, and Flush writes FPending to the stream. FHeaderEnd marks the opening
 * comment's line break while it is still in memory, so that LineNote can extend it.
 */
#include "line_trace.h"

#include <algorithm>
#include <ctime>

std::string HexBytes(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[4];
  for (unsigned char byte : bytes) {
    // pair holds " 7E" and its terminator: four bytes.
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
    text += pair;
  }
  return text;
}

std::string PrintableBytes(const unsigned char* bytes, std::size_t count) {
  std::string text(count, '.');
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) text[i] = char(bytes[i]);
  return text;
}

std::string HexAndPrintable(const unsigned char* bytes, std::size_t count) {
  return HexBytes(std::vector<unsigned char>(bytes, bytes + count)) + "  |" +
         PrintableBytes(bytes, count) + "|";
}

std::string TraceLines(double ms, std::string_view direction, const unsigned char* bytes,
                       std::size_t count) {
  std::string lines;
  std::size_t offset = 0;
  // A do-while so that zero bytes still give one line; 70 bytes give lines of 32, 32 and 6, all
  // with the same time.
  do {
    const std::size_t size = std::min(TraceLineBytes, count - offset);
    char head[48];
    std::snprintf(head, sizeof head, "%9.1f %-4.4s", ms, std::string(direction).c_str());
    lines += head;
    // An empty line gets no separating blank and ends in "  ||".
    if (size > 0) lines += ' ';
    lines += HexAndPrintable(bytes + offset, size) + "\n";
    offset += size;
  } while (offset < count);
  return lines;
}

std::string TraceComment(std::string_view text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  char millis[24];
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1000000);
  return "# " + PrintableBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()) +
         " at " + stamp + millis + "\n";
}

void TLineTrace::Flush() {
  EndLine();
  // With no stream the lines stay gathered.
  if (FPending.empty() || !FOut) return;
  std::fwrite(FPending.data(), 1, FPending.size(), FOut);
  std::fflush(FOut);
  FPending.clear();
  // The header is written out, so later notes become comment lines of their own.
  FHeaderEnd = std::string::npos;
}

void TLineTrace::Opened(const std::string& path) {
  EndLine();
  // Times on the following lines count from this opening.
  FStart = TClock::now();
  FPending += TraceComment(path + " opened");
  // Points at the header's own line break, where LineNote inserts.
  FHeaderEnd = FPending.size() - 1;
}

void TLineTrace::LineNote(const std::string& text) {
  EndLine();
  const std::string shown =
      PrintableBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (FHeaderEnd != std::string::npos) {
    FPending.insert(FHeaderEnd, "; " + shown);
    FHeaderEnd += 2 + shown.size();
  } else {
    FPending += TraceComment(text);
  }
}

void TLineTrace::Written(const unsigned char* bytes, std::size_t count) {
  Add(TDirection::Sent, bytes, count);
}

void TLineTrace::Received(const unsigned char* bytes, std::size_t count) {
  Add(TDirection::Received, bytes, count);
}

void TLineTrace::Add(TDirection direction, const unsigned char* bytes, std::size_t count) {
  const TClock::time_point now = TClock::now();
  // Worked: rx at 0 ms and rx at 15 ms share a line; rx at 40 ms starts another. One call may push
  // FBytes past TraceLineBytes; TraceLines splits it.
  if (FDirection != direction || FBytes.size() >= TraceLineBytes ||
      now - FLast > std::chrono::milliseconds(TraceJoinMs)) {
    EndLine();
    FDirection = direction;
    // The line keeps the time of its first bytes.
    FLineMs = std::chrono::duration<double, std::milli>(now - FStart).count();
  }
  FBytes.insert(FBytes.end(), bytes, bytes + count);
  FLast = now;
}

void TLineTrace::EndLine() {
  if (FDirection == TDirection::None) return;
  FPending += TraceLines(FLineMs, FDirection == TDirection::Sent ? "tx" : "rx", FBytes.data(),
                         FBytes.size());
  FDirection = TDirection::None;
  FBytes.clear();
}
