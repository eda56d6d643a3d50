#include "ricomm.h"

#include "line_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TRIComm* const RIComm = new TRIComm;
int FieldPos = 0;

bool TRIComm::OpenDevice(const std::string& path, int baud) {
  FLastError = {};
  FStaleUnsure = false;
  FReplyCut = false;
  FLocal = true;
  if (!Handle.Open(path)) {
    FLastError = Handle.LastError();
    return false;
  }

  char settingsText[32];
  std::snprintf(settingsText, sizeof settingsText, "%d,N,8,1", baud);
  auto settings = Serial::ParseLineSettings(settingsText);
  if (!settings || !Handle.ApplyLineSettings(*settings)) {
    FLastError =
        settings ? Handle.LastError() : Serial::LineFailure(Serial::TLineError::SettingsRefused);
    // The device is released here, so a failed open never leaves a handle behind.
    Handle.Close();
    return false;
  }

  // Queue sizes, purge and modem lines are best effort: a pseudo-terminal has no modem lines.
  Handle.SetupQueues(256, 256);
  // A network line confirms its purge later: what arrives until then, or until the line has
  // settled, is dropped there.
  Handle.Purge();
  SetLinkTimeouts();
  // Linux raises DTR whenever a port is opened, so it is lowered again here.
  Handle.ClearDtr();
  Handle.SetRts();
  // A network server may still drop the connection while the line settles (another client
  // holds the line): the open fails then, as for a device that cannot be opened.
  if (!Handle.Settle(RICommSettleMs)) {
    FLastError = Handle.LastError();
    Handle.Close();
    return false;
  }
  return true;
}

void TRIComm::SetLinkTimeouts() {
  Handle.SetTimeouts({.ReadIntervalMs = RICommByteTimeoutMs,
                      .ReadTotalMultiplierMs = RICommByteTimeoutMs,
                      .ReadTotalConstantMs = 0,
                      .WriteTotalMultiplierMs = RICommByteTimeoutMs,
                      .WriteTotalConstantMs = 0});
}

void TRIComm::ClosePort() {
  Handle.Close();
}

bool TRIComm::WriteBlock(const void* data, int length) {
  if (length < 0) return false;
  std::size_t written = 0;
  return Handle.Write(data, std::size_t(length), written);
}

bool TRIComm::ReadOnce(void* dest, int& count) {
  int wanted = count;
  if (wanted > int(sizeof FReadOnceBuffer) - 1) wanted = int(sizeof FReadOnceBuffer) - 1;
  if (wanted <= 0) return false;
  std::size_t received = 0;
  Handle.Read(FReadOnceBuffer, std::size_t(wanted), received);
  if (received == 0) return false;
  FReadOnceBuffer[received] = 0;
  count = int(received);
  std::memcpy(dest, FReadOnceBuffer, received);
  return true;
}

bool TRIComm::ReadBlock(void* dest, int& count, unsigned timeoutMs) {
  if (count < 0 || count > int(sizeof FReadBlockBuffer)) {
    count = 0;
    return false;
  }
  const std::uint32_t start = Serial::TickCountMs();
  int gathered = 0;
  bool ok = true;
  // The deadline is tested before each read call only; a call begun just before it ends by the
  // port's own time-outs.
  while (ok && gathered < count && std::uint32_t(Serial::TickCountMs() - start) < timeoutMs) {
    std::size_t received = 0;
    ok = Handle.Read(FReadBlockBuffer + gathered, std::size_t(count - gathered), received);
    gathered += int(received); // a failed or hung-up device would fail every further call at once
  }
  // On a network line the UPS's deadline runs from when the frame reaches it: the way there and
  // back comes on top, as that much more waiting after a local line's wait would end, and no
  // more (a whole further read call would overshoot it by up to its own length).
  if (const unsigned allowance = ok && gathered < count ? Handle.ReplyAllowanceMs() : 0) {
    const std::uint32_t extraStart = Serial::TickCountMs();
    for (std::uint32_t spent = 0; ok && gathered < count && spent < allowance;
         spent = Serial::TickCountMs() - extraStart) {
      const unsigned callMs =
          std::min(RICommByteTimeoutMs * unsigned(count - gathered), allowance - spent);
      Handle.SetTimeouts({.ReadIntervalMs = RICommByteTimeoutMs,
                          .ReadTotalMultiplierMs = 0,
                          .ReadTotalConstantMs = callMs,
                          .WriteTotalMultiplierMs = RICommByteTimeoutMs,
                          .WriteTotalConstantMs = 0});
      std::size_t received = 0;
      ok = Handle.Read(FReadBlockBuffer + gathered, std::size_t(count - gathered), received);
      gathered += int(received);
    }
    SetLinkTimeouts();
  }
  if (gathered < count) {
    if (gathered > 0) FReplyCut = true;
    count = gathered;
    return false;
  }
  std::memcpy(dest, FReadBlockBuffer, std::size_t(count));
  return true;
}

bool TRIComm::FlushInput() {
  const std::uint32_t start = Serial::TickCountMs();
  const unsigned allowance = Handle.ReplyAllowanceMs();
  Serial::TLine::TStaleMark mark = Serial::TLine::TStaleMark::Local;
  Handle.DiscardStale(Serial::NowMs() + RICommFlushBoundMs + allowance, mark);
  FLocal = mark == Serial::TLine::TStaleMark::Local;
  FUnmarked = mark == Serial::TLine::TStaleMark::Unmarked;
  // Behind a mark only what the UPS itself still sends is left: the local line's silence
  // tells it. Without one, a late reply may still be on its way.
  const bool unmarked = mark == Serial::TLine::TStaleMark::Unmarked;
  const unsigned extra = unmarked ? allowance : 0;
  if (extra > 0)
    Handle.SetTimeouts({.ReadIntervalMs = RICommByteTimeoutMs,
                        .ReadTotalMultiplierMs = 0,
                        .ReadTotalConstantMs = RICommByteTimeoutMs + extra,
                        .WriteTotalMultiplierMs = RICommByteTimeoutMs,
                        .WriteTotalConstantMs = 0});
  bool discardedAny = false;
  unsigned char discarded;
  do {
    int count = 1;
    if (!ReadOnce(&discarded, count)) break;
    discardedAny = true;
  } while (std::uint32_t(Serial::TickCountMs() - start) < RICommFlushBoundMs + extra);
  if (extra > 0) SetLinkTimeouts();
  if (unmarked && (discardedAny || FReplyCut)) FStaleUnsure = true;
  FReplyCut = false;
  return true;
}

char* TRIComm::NextField(const char* text, char separator) {
  if (text) {
    std::size_t length = std::strlen(text);
    if (length >= sizeof Buffer) length = sizeof Buffer - 1;
    std::memcpy(Buffer, text, length);
    Buffer[length] = 0;
    FieldPos = 0;
  }
  const int length = int(std::strlen(Buffer));
  if (FieldPos < 0 || FieldPos > length) FieldPos = length;
  const int start = FieldPos;
  while (FieldPos < length && Buffer[FieldPos] != separator)
    ++FieldPos;
  const int end = FieldPos;
  if (FieldPos < length) {
    ++FieldPos; // past the separator
  } else if (start == end) {
    return nullptr;
  }
  std::size_t fieldLength = std::size_t(end - start);
  if (fieldLength >= sizeof Field) fieldLength = sizeof Field - 1;
  std::memcpy(Field, Buffer + start, fieldLength);
  Field[fieldLength] = 0;
  return Field;
}
