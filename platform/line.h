// One way to reach a serial line, behind Serial::TPort: a local device on termios, a line across
// the network, and whatever kind comes next (a TLS connection, a descriptor another process hands
// over) is one more class of this interface and one more case in MakeLine, nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace Serial {

struct TLineSettings;

// Why a call on a line failed: the line's own reasons, or Os when the operating system refused a
// call (its errno is then in TLineStatus::Errno). None of these is an errno.
enum class TLineError {
  None,
  Os,              // a system call failed; Errno says why
  NotOpen,         // the line is not open
  NoSuchPort,      // a port number that names no port
  OwnTerminal,     // the device is this process's own controlling terminal
  HungUp,          // the line went away while open (a pulled adapter, a closed connection)
  TimedOut,        // a bound of the line's own passed: a write, a connection within its time
  NoModemLines,    // the line has no DTR and RTS to set (a raw TCP line)
  SettingsRefused, // the line did not take the settings asked for, or answered with others
  NetworkName,     // a network device name that does not read (see ParseNetworkAddress)
  UnknownHost,     // the host name does not resolve
  ServerDropped,   // the server closed the connection while the line was being opened
  NotRfc2217,      // the server refused or never answered the COM-PORT-OPTION
  LookupTimedOut,  // the host name did not resolve in time: the name server did not answer
  ServerClosed,    // the server closed the connection while the line was being opened, after it
                   // had begun to serve this client (agreed to an option, or sent much data)

  // A TLS line's own (tls_transport.h):
  TlsUntrusted,                 // no CA trusted here vouches for the server's certificate
  TlsExpired,                   // the server's certificate has expired or is not valid yet
  TlsWrongName,                 // the server's certificate is for another name
  TlsPinMismatch,               // the server's public key is not the one pinned
  TlsClientCertificateRequired, // the server demands a client certificate and none was given
  TlsClientCertificateRefused,  // the server refused the client certificate given
  TlsNotTls,                    // one side speaks TLS and the other does not
  TlsHandshakeTimedOut,         // the handshake did not end in time
  TlsKeyFileMode,               // the key file may be read by group or others
  TlsFile,                      // a ca=, cert= or key= file that does not read
  TlsFailed,                    // any other failure of the TLS protocol (no version in common)
};

// What the port helper (a privileged service that opens a device this user may not open and
// hands the descriptor over) answered when a local open was refused with EACCES: NotAsked when it
// was not asked (the open did not need it, or no helper is on the bus).
enum class THelperAnswer {
  NotAsked,
  Opened,           // it handed the device over
  NotAuthorized,    // polkit refused, or no one answered its password prompt
  NotASerialDevice, // the path resolves to something it never opens
  NoSuchDevice,     // nothing there when it looked
  Busy,             // another opener holds the device
  OpenFailed,       // its open failed for another reason
  NoAnswer,         // the call failed on the bus (no reply, a malformed one)
};

// The outcome of one call: Error None for success. Errno is the operating system's errno when
// Error is Os, and 0 otherwise. Helper tells what the port helper answered for an open that the
// system refused with EACCES, or NotAsked.
struct TLineStatus {
  TLineError Error = TLineError::None;
  int Errno = 0;
  THelperAnswer Helper = THelperAnswer::NotAsked;

  bool Ok() const { return Error == TLineError::None; }
  bool operator==(const TLineStatus&) const = default;
};

inline TLineStatus LineOk() {
  return {};
}
inline TLineStatus LineFailure(TLineError error) {
  return {error, 0};
}
// A failed system call; an errno of 0 (none given) is still a failure.
inline TLineStatus OsFailure(int error) {
  return {TLineError::Os, error};
}

// Whether error is one of a TLS line's own (TlsUntrusted to TlsFailed).
inline bool IsTlsError(TLineError error) {
  return error >= TLineError::TlsUntrusted && error <= TLineError::TlsFailed;
}

// A short ASCII name for the reason, for a trace or a test's output: "hung-up", "os: ENOENT (2)"
// and so on. Not meant for a person; the words for one are above the line layer.
std::string LineStatusName(const TLineStatus& status);
// Writes LineStatusName(status).
std::ostream& operator<<(std::ostream& out, const TLineStatus& status);

// The interface a kind of line implements. TPort drives it and keeps what every kind shares:
// the read and write time-outs, the taps, the hang-up state and the deadlines. So a line:
//  - reports facts only: a TLineStatus, never a sentence, and never touches TPort's taps;
//  - counts every deadline in NowMs() milliseconds (line_clock.h), where -1 means no deadline,
//    and waits through WaitFor there, so that no call waits past the deadline it was given; a
//    deadline already passed still looks once at what is there, without waiting;
//    (The one exception: a network line whose server drops the connection before sending a byte
//    asks it once, within 1 s, whether it speaks TLS, so as to say so; see tls_transport.h.)
//  - reports HungUp once it finds the line gone (TPort then fails every later read and write
//    without calling the line again), and TimedOut when a write could not finish in time.
// Calls come in the order of an open: Open, ApplyLineSettings, SetupQueues, Purge, ClearDtr,
// SetRts, Settle; then reads and writes; then Close (also called by the destructor, and safe on
// a line that is not open). Not thread-safe: the thread that drives the port drives its line.
class TLine {
public:
  virtual ~TLine() = default;

  // Opens the line the object was made for (see MakeLine).
  virtual TLineStatus Open() = 0;

  // Raw 8-bit mode with the given settings and no flow control; fails with SettingsRefused
  // unless the line confirms each one, or when it answers with another value.
  virtual TLineStatus ApplyLineSettings(const TLineSettings& settings) = 0;

  // Queue sizes in bytes: a hint only; a line that sizes its queues itself just succeeds.
  virtual TLineStatus SetupQueues(std::size_t inputBytes, std::size_t outputBytes) = 0;

  // Discards every byte received and not yet read, and every byte written and not yet sent. A
  // line whose far end confirms the purge later may go on dropping what arrives until then (at
  // the latest until the end of Settle).
  virtual TLineStatus Purge() = 0;

  // Modem control lines: DTR low, RTS high. A line without them fails (Os ENOTTY on a
  // pseudo-terminal, NoModemLines on a raw TCP line); the link takes these as best effort.
  virtual TLineStatus ClearDtr() = 0;
  virtual TLineStatus SetRts() = 0;

  // Lets the line settle for ms milliseconds from now: a local device simply waits, exactly that
  // long; a network line takes up the answers to what the open asked meanwhile, and fails with
  // ServerDropped when the server closes the connection.
  virtual TLineStatus Settle(unsigned ms) = 0;

  // What the open did to the line, for a trace, once Settle has returned: the settings the far
  // end confirmed and those it did not. English, printable ASCII, a list of facts; empty when the
  // line has nothing to add (a local device).
  virtual std::string LineNote() const = 0;

  // Waits until some data bytes can be read or deadlineMs passes, then gives up to count of them
  // into dest (received set to their number; 0 only when the deadline passed first). Bytes that
  // are already there are given without waiting. Fails with HungUp when the line went away (end
  // of file, a lost connection); the bytes of the same call are then not given.
  virtual TLineStatus ReadSome(void* dest, std::size_t count, std::size_t& received,
                               std::int64_t deadlineMs) = 0;

  // Writes data bytes, up to count, as soon as the line takes them, waiting for room until
  // deadlineMs: written is set to the bytes taken (at least one on success). Fails with TimedOut
  // when the line took none before the deadline, and with HungUp when it went away.
  virtual TLineStatus WriteSome(const void* data, std::size_t count, std::size_t& written,
                                std::int64_t deadlineMs) = 0;

  // How many milliseconds longer than a local device's the far end's answers may take to come
  // back: 0 on a local device, whose timings are the UPS's own; on a network line the round trip
  // and NetworkRoundTripSpread times its variance, as measured now (raw TCP, which cannot mark
  // stale input, adds a retransmission's time-out). TPort's user adds it to each deadline of an
  // exchange and to the silence that ends a flush.
  virtual unsigned ReplyAllowanceMs() { return 0; }

  // The round trip measured, in milliseconds, for the words that name it: 0 on a local device.
  virtual unsigned RoundTripMs() { return 0; }

  // Drops every byte that came from the far end before now, waiting until deadlineMs at most
  // for the mark that says where they end. mark tells what the line could do: Local, nothing to
  // mark (a local device: the flush's silence is all there is); Marked, the far end answered a
  // request in order behind every byte it sent before, and all of those are gone; Unmarked, no
  // mark was had (a raw TCP line, a server that does not answer in order, or no answer by the
  // deadline), so stale input can only be told by silence. A line that asked for a mark goes on
  // dropping data until its answer comes, however late.
  enum class TStaleMark { Local, Marked, Unmarked };
  virtual TLineStatus DiscardStale(std::int64_t /*deadlineMs*/, TStaleMark& mark) {
    mark = TStaleMark::Local;
    return LineOk();
  }

  // Undoes what the open changed on the line and releases it.
  virtual void Close() = 0;

  // Whether the open line is on a descriptor the port helper handed over (see TDeviceOpener).
  virtual bool ThroughHelper() const { return false; }
};

// The multiple of the round trip's variance that a network line adds to the round trip in
// ReplyAllowanceMs, as TCP adds it for its own retransmission time-out.
constexpr unsigned NetworkRoundTripSpread = 4;

// The port helper's side as the lines see it: asked for a device that the system refused to open
// with EACCES, it either gives an open descriptor (fd, owned by the caller from then on) with
// Opened, or tells why not with fd left at -1; NotAsked when no helper is there to ask. Set once
// by a program before any line opens (platform/port_helper.h has the one on the system bus);
// none by default, so a program that sets none opens devices as it always did.
using TDeviceOpener = THelperAnswer (*)(const std::string& path, int& fd);
void SetDeviceOpener(TDeviceOpener opener);
TDeviceOpener DeviceOpener();

// A short ASCII name for a helper's answer, for a trace: "opened", "not-authorized" and so on.
const char* HelperAnswerName(THelperAnswer answer);

// The line that a device name reaches: a network line for a network device name
// (network_address.h), a termios line for a path. Fails with NetworkName, leaving line empty,
// for a network name that does not read. The line is made, not opened.
TLineStatus MakeLine(const std::string& name, std::unique_ptr<TLine>& line);

} // namespace Serial
