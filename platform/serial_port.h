// A serial line as the link sees it: one port, opened by a device name, behind which a local
// termios device or a line across the network does the work (see line.h), with the open,
// line-setting and time-out behaviour the serial link relies on: exclusive access, raw 8-bit
// lines, and reads bounded by per-call time-outs rather than by blocking.
#pragma once

#include "line.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Serial {

// Line settings as the text "BAUD,PARITY,DATABITS,STOPBITS" describes them, e.g. "2400,N,8,1".
struct TLineSettings {
  unsigned Baud = 0;
  char Parity = 'N'; // 'N', 'E' or 'O'
  unsigned DataBits = 8;
  unsigned StopBits = 1;
};

// Parses a line-settings text. Gives nothing for text it cannot read, for a parity other than
// N, E or O, data bits outside 5 to 8, stop bits other than 1 or 2, or a rate termios lacks.
std::optional<TLineSettings> ParseLineSettings(std::string_view text);

// Read and write time-outs in milliseconds. One read call for n bytes returns when n bytes have
// arrived, when more than ReadIntervalMs pass between two bytes after the first (0: no interval
// limit), or when ReadTotalMultiplierMs * n + ReadTotalConstantMs have passed in all (0: no total
// limit). One write call for n bytes gives up after WriteTotalMultiplierMs * n +
// WriteTotalConstantMs (0: no limit).
struct TTimeouts {
  unsigned ReadIntervalMs = 0;
  unsigned ReadTotalMultiplierMs = 0;
  unsigned ReadTotalConstantMs = 0;
  unsigned WriteTotalMultiplierMs = 0;
  unsigned WriteTotalConstantMs = 0;
};

// Sees the bytes of a port as they pass, for a trace or a record of the line. Each call comes on
// the thread that drives the port, right after the event, and must be quick: the port may be in
// the middle of a wait. Each does nothing unless overridden.
class TPortTap {
public:
  virtual ~TPortTap() = default;
  // The device at path has been opened.
  virtual void Opened(const std::string& /*path*/) {}
  // The device took these bytes of a write call (all of them, or one part of several).
  virtual void Written(const unsigned char* /*bytes*/, std::size_t /*count*/) {}
  // These bytes have just arrived, as one read from the device gave them.
  virtual void Received(const unsigned char* /*bytes*/, std::size_t /*count*/) {}
  // The port's user has ended an exchange: nothing waits on the line until its next write, so
  // slow work here (writing out a trace) delays no wait.
  virtual void ExchangeEnded() {}
  // The device is about to be closed.
  virtual void Closing() {}
  // What the port itself says of the line once it is set up, for a network line which settings
  // the server confirmed (see TPort::Settle); comes before the first byte is written or read.
  virtual void LineNote(const std::string& /*text*/) {}
};

// One open serial line: a local device on termios, or a line across the network when the path is
// a network device name (see network_address.h), which then behaves as a local device does.
// Operations report failure by a false result and keep why the call failed in LastError(); none
// throws. Not thread-safe: one thread drives a port.
class TPort {
public:
  TPort();
  ~TPort();
  TPort(const TPort&) = delete;
  TPort& operator=(const TPort&) = delete;

  // Opens the device at path for reading and writing, without making it the controlling
  // terminal, and saves its line settings so that Close can put them back. Fails when the
  // device is missing, not readable, not a terminal (Os ENOTTY), this process's own controlling
  // terminal (OwnTerminal), or held by another opener in this or another process (Os EBUSY). A
  // network device name connects instead, and fails in bounded time with one of the reasons
  // network_line.h lists (NetworkName for a name that does not read); the server's rule of one
  // client at a time stands in for the exclusive open.
  bool Open(const std::string& path);
  bool IsOpen() const { return FLine != nullptr; }

  // Puts the line in raw mode with the given settings and no flow control, and reads the
  // settings back: fails, with SettingsRefused, unless every one of them took effect.
  bool ApplyLineSettings(const TLineSettings& settings);

  // Accepts queue sizes in bytes; the kernel sizes its tty queues itself, so nothing is set.
  bool SetupQueues(std::size_t inputBytes, std::size_t outputBytes);

  // Discards every byte received and not yet read, and every byte written and not yet sent.
  bool Purge();

  void SetTimeouts(const TTimeouts& timeouts) { FTimeouts = timeouts; }

  // Waits ms milliseconds for the line to settle after it was set up, then tells the taps what
  // the open did to the line (TPortTap::LineNote), for a network line only. A network line takes
  // up the server's answers meanwhile and fails, with ServerDropped, when the server closes
  // the connection (another client holds the line); a local device always succeeds.
  bool Settle(unsigned ms);

  // What the line adds to the deadlines of an exchange and the round trip it measured (see
  // TLine::ReplyAllowanceMs and RoundTripMs): 0 for a local device, and while the port is closed.
  unsigned ReplyAllowanceMs() { return FLine ? FLine->ReplyAllowanceMs() : 0; }
  unsigned RoundTripMs() { return FLine ? FLine->RoundTripMs() : 0; }

  // Drops the stale input that the line can mark (see TLine::DiscardStale), waiting until
  // deadlineMs at most; mark tells whether it could. Fails as Read does.
  bool DiscardStale(std::int64_t deadlineMs, TLine::TStaleMark& mark);

  // Modem control lines. Devices without them (a pseudo-terminal) fail here.
  bool ClearDtr();
  bool SetRts();

  // One read call under the read time-outs: up to count bytes into dest, received set to the
  // number that arrived. Fails, with the bytes received so far, when the device reports an
  // error or has hung up (a pulled adapter, a closed pseudo-terminal); it never spins.
  bool Read(void* dest, std::size_t count, std::size_t& received);

  // One write call under the write time-outs; written is set to the bytes the device took.
  // Fails with TimedOut when the device takes too few of them in time, and as Read does on an
  // error or a hang-up.
  bool Write(const void* data, std::size_t count, std::size_t& written);

  // True once a read or write has found that the device went away: it hung up (a pulled USB
  // adapter, a pseudo-terminal whose other side was closed), read as end of file, or failed
  // with EIO, ENXIO or ENODEV. From then on every Read and Write fails at once with
  // HungUp, without touching the device, until it is opened again.
  bool HungUp() const { return FHungUp; }

  // Puts back the line settings found at Open, clears the exclusive flag, releases the lock and
  // closes the device.
  void Close();

  // Why the last failed call failed (with the OS's errno where the OS gave one); Ok() when none
  // has failed since the port was opened.
  TLineStatus LastError() const { return FLastError; }

  // Adds a tap that sees every open, write, read and close from now on, or removes it again. The
  // tap is not owned and must stay alive while it is added.
  void AddTap(TPortTap* tap);
  void RemoveTap(TPortTap* tap);
  // Tells the taps that an exchange has ended (see TPortTap::ExchangeEnded).
  void MarkExchangeEnd();

private:
  bool Fail(TLineStatus status); // keeps status as LastError(), and a hang-up as HungUp()
  bool Done(TLineStatus status) { return status.Ok() || Fail(status); }

  std::unique_ptr<TLine> FLine; // set while the port is open
  TTimeouts FTimeouts;
  TLineStatus FLastError;
  bool FHungUp = false;
  std::vector<TPortTap*> FTaps;
};

// Releases every port still open as TPort::Close does, with calls that are safe in a signal
// handler: meant for a handler that ends the process at once. A TPort released this way must
// not be used again; its Close (or destructor) then closes nothing more. Up to MaxReleasablePorts
// open ports are listed for it; one opened beyond that is released only by its own Close.
constexpr int MaxReleasablePorts = 16;
void ReleaseOpenPorts();

// Milliseconds of a monotonic clock, wrapping at 2^32; differences are taken unsigned.
std::uint32_t TickCountMs();
void SleepMs(unsigned ms);

} // namespace Serial
