/*
 * Parses line-settings text and drives one TPort over a TLine that MakeLine picks for the path.
 * Every operation but Open needs the line that Open stored, and fails with NotOpen without it.
 * Each failed status passes through Fail, which keeps it for LastError and latches a hang-up so
 * later reads and writes stop at once. Reads and writes loop over ReadSome and WriteSome, and
 * every chunk moved is shown to the taps as it passes.
 */
#include "serial_port.h"

#include "line_clock.h"
#include "termios_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <thread>

namespace Serial {
namespace {

// Gives nothing unless the whole text is digits: empty text, a sign, trailing characters and a
// value beyond unsigned's range all fail.
std::optional<unsigned> ParseUnsigned(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Settings that every kind of line can be asked for: a rate termios has, a parity of N, E or O,
// 5 to 8 data bits, 1 or 2 stop bits.
bool IsValid(const TLineSettings& settings) {
  return TermiosSpeed(settings.Baud) &&
         (settings.Parity == 'N' || settings.Parity == 'E' || settings.Parity == 'O') &&
         settings.DataBits >= 5 && settings.DataBits <= 8 &&
         (settings.StopBits == 1 || settings.StopBits == 2);
}

// The total time-out of one call for count bytes, as a deadline from now (-1: none).
std::int64_t TotalDeadline(unsigned multiplierMs, std::size_t count, unsigned constantMs) {
  // Widened to 64 bits so the product cannot wrap: multiplier 10, count 5 and constant 100 give a
  // deadline 150 ms from now.
  return DeadlineAfter(std::int64_t(multiplierMs) * std::int64_t(count) + constantMs);
}

} // namespace

std::optional<TLineSettings> ParseLineSettings(std::string_view text) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  // Splits on commas into exactly four parts: "2400,N,8,1" fills all four, "2400,N,8" stops at
  // three, and "2400,N,8,1,x" still has a comma after the fourth.
  while (count < parts.size()) {
    std::size_t comma = text.find(',');
    parts[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(comma + 1);
    if (count == parts.size()) return std::nullopt; // more than four parts
  }
  if (count != parts.size()) return std::nullopt;

  TLineSettings settings;
  auto baud = ParseUnsigned(parts[0]);
  auto dataBits = ParseUnsigned(parts[2]);
  auto stopBits = ParseUnsigned(parts[3]);
  if (!baud || !dataBits || !stopBits || parts[1].size() != 1) return std::nullopt;
  settings.Baud = *baud;
  // Clearing the ASCII case bit turns 'n', 'e' and 'o' into 'N', 'E' and 'O'; other characters are
  // then refused by IsValid.
  settings.Parity = char(parts[1][0] & ~0x20); // upper case
  settings.DataBits = *dataBits;
  settings.StopBits = *stopBits;
  if (!IsValid(settings)) return std::nullopt;
  return settings;
}

TPort::TPort() = default;

TPort::~TPort() {
  Close();
}

// Always false, so a method can end with return Fail(...).
bool TPort::Fail(TLineStatus status) {
  if (status.Error == TLineError::HungUp) FHungUp = true;
  FLastError = status;
  return false;
}

// A port that is already open is closed first, so its taps see Closing. The new line is kept only
// when both MakeLine and its Open succeed, so a failed Open leaves the port closed and the taps
// are told nothing.
bool TPort::Open(const std::string& path) {
  Close();
  FLastError = {};
  FHungUp = false;
  std::unique_ptr<TLine> line;
  if (!Done(MakeLine(path, line)) || !Done(line->Open())) return false;
  FLine = std::move(line);
  for (TPortTap* tap : FTaps)
    tap->Opened(path);
  return true;
}

bool TPort::ApplyLineSettings(const TLineSettings& settings) {
  if (!FLine) return Fail(LineFailure(TLineError::NotOpen));
  if (!IsValid(settings)) return Fail(LineFailure(TLineError::SettingsRefused));
  return Done(FLine->ApplyLineSettings(settings));
}

bool TPort::SetupQueues(std::size_t inputBytes, std::size_t outputBytes) {
  return FLine ? Done(FLine->SetupQueues(inputBytes, outputBytes))
               : Fail(LineFailure(TLineError::NotOpen));
}

bool TPort::Settle(unsigned ms) {
  if (!FLine) return Fail(LineFailure(TLineError::NotOpen));
  if (!Done(FLine->Settle(ms))) return false;
  // An empty note, as a local device gives, reaches no tap.
  const std::string note = FLine->LineNote();
  if (!note.empty())
    for (TPortTap* tap : FTaps)
      tap->LineNote(note);
  return true;
}

bool TPort::Purge() {
  return FLine ? Done(FLine->Purge()) : Fail(LineFailure(TLineError::NotOpen));
}

bool TPort::DiscardStale(std::int64_t deadlineMs, TLine::TStaleMark& mark) {
  // Set before any check, so the caller reads a defined mark even on failure.
  mark = TLine::TStaleMark::Local;
  if (!FLine) return Fail(LineFailure(TLineError::NotOpen));
  if (FHungUp) return Fail(LineFailure(TLineError::HungUp));
  return Done(FLine->DiscardStale(deadlineMs, mark));
}

bool TPort::ClearDtr() {
  return FLine ? Done(FLine->ClearDtr()) : Fail(LineFailure(TLineError::NotOpen));
}

bool TPort::SetRts() {
  return FLine ? Done(FLine->SetRts()) : Fail(LineFailure(TLineError::NotOpen));
}

bool TPort::Read(void* dest, std::size_t count, std::size_t& received) {
  received = 0;
  if (!FLine) return Fail(LineFailure(TLineError::NotOpen));
  if (FHungUp) return Fail(LineFailure(TLineError::HungUp));
  auto* bytes = static_cast<unsigned char*>(dest);
  const std::int64_t totalDeadline =
      TotalDeadline(FTimeouts.ReadTotalMultiplierMs, count, FTimeouts.ReadTotalConstantMs);
  std::int64_t lastMs = 0; // the interval runs from the last bytes taken
  // The interval limit starts only once bytes have come, and each wait takes the earlier of the
  // two deadlines. With a 50 ms interval and bytes at 1000 ms, the next wait ends at 1050 unless
  // the total ends sooner.
  while (received < count) {
    std::int64_t deadline = totalDeadline;
    if (received > 0 && FTimeouts.ReadIntervalMs > 0)
      deadline = EarlierDeadline(deadline, lastMs + FTimeouts.ReadIntervalMs);
    std::size_t got = 0;
    if (!Done(FLine->ReadSome(bytes + received, count - received, got, deadline))) return false;
    // Running out of time is no failure: the call succeeds with the bytes received so far.
    if (got == 0) break; // the total or the interval time-out has passed
    for (TPortTap* tap : FTaps)
      tap->Received(bytes + received, got);
    received += got;
    lastMs = NowMs();
  }
  return true;
}

bool TPort::Write(const void* data, std::size_t count, std::size_t& written) {
  written = 0;
  if (!FLine) return Fail(LineFailure(TLineError::NotOpen));
  if (FHungUp) return Fail(LineFailure(TLineError::HungUp));
  const auto* bytes = static_cast<const unsigned char*>(data);
  // One deadline covers every chunk of the call, however many WriteSome takes.
  const std::int64_t deadline =
      TotalDeadline(FTimeouts.WriteTotalMultiplierMs, count, FTimeouts.WriteTotalConstantMs);
  while (written < count) {
    std::size_t put = 0;
    if (!Done(FLine->WriteSome(bytes + written, count - written, put, deadline))) return false;
    for (TPortTap* tap : FTaps)
      tap->Written(bytes + written, put);
    written += put;
  }
  return true;
}

void TPort::Close() {
  if (!FLine) return;
  // The taps are told while the line is still open; on a closed port nothing happens, so the
  // destructor after Close does nothing more.
  for (TPortTap* tap : FTaps)
    tap->Closing();
  FLine->Close();
  FLine.reset();
}

void TPort::AddTap(TPortTap* tap) {
  // Null and a tap already added are ignored, so each tap sees each event once.
  if (tap && std::find(FTaps.begin(), FTaps.end(), tap) == FTaps.end()) FTaps.push_back(tap);
}

void TPort::RemoveTap(TPortTap* tap) {
  FTaps.erase(std::remove(FTaps.begin(), FTaps.end(), tap), FTaps.end());
}

void TPort::MarkExchangeEnd() {
  for (TPortTap* tap : FTaps)
    tap->ExchangeEnded();
}

std::uint32_t TickCountMs() {
  // Keeps only the low 32 bits, so the count wraps after about 49.7 days.
  return std::uint32_t(NowMs());
}

void SleepMs(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace Serial
