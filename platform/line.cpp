/*
 * Turns device names into line objects and turns outcomes into short ASCII names for traces. The
 * port helper's opener is kept for the whole process and is null until a program sets it. MakeLine
 * looks only at the name to choose a network or termios line. LineStatusName builds on
 * HelperAnswerName to add the helper's part.
 */
#include "line.h"

#include "network_address.h"
#include "network_line.h"
#include "termios_line.h"

#include <atomic>
#include <cstring>
#include <ostream>

namespace Serial {
namespace {

// Atomic, so a program can set the opener and lines can read it without a lock.
std::atomic<TDeviceOpener> Opener{nullptr};

} // namespace

void SetDeviceOpener(TDeviceOpener opener) {
  Opener.store(opener);
}

TDeviceOpener DeviceOpener() {
  return Opener.load();
}

const char* HelperAnswerName(THelperAnswer answer) {
  switch (answer) {
  case THelperAnswer::NotAsked:
    return "not-asked";
  case THelperAnswer::Opened:
    return "opened";
  case THelperAnswer::NotAuthorized:
    return "not-authorized";
  case THelperAnswer::NotASerialDevice:
    return "not-a-serial-device";
  case THelperAnswer::NoSuchDevice:
    return "no-such-device";
  case THelperAnswer::Busy:
    return "busy";
  case THelperAnswer::OpenFailed:
    return "open-failed";
  case THelperAnswer::NoAnswer:
    return "no-answer";
  }
  return "unknown";
}

// The line is emptied first, so a failed parse leaves it empty. Any name that is not a network
// name becomes a termios line, and whether the path exists shows only at Open.
TLineStatus MakeLine(const std::string& name, std::unique_ptr<TLine>& line) {
  line.reset();
  if (IsNetworkName(name)) {
    TNetworkParse parsed = ParseNetworkAddress(name);
    if (!parsed.Address) return LineFailure(TLineError::NetworkName);
    line = std::make_unique<TNetworkLine>(std::move(*parsed.Address));
    return LineOk();
  }
  line = std::make_unique<TTermiosLine>(name);
  return LineOk();
}

std::string LineStatusName(const TLineStatus& status) {
  // The helper's answer is added after the error's own name, e.g. "os: EACCES (13); helper: busy".
  // The recursive call clears Helper, so it recurses only once.
  if (status.Helper != THelperAnswer::NotAsked) {
    TLineStatus own = status;
    own.Helper = THelperAnswer::NotAsked;
    return LineStatusName(own) + "; helper: " + HelperAnswerName(status.Helper);
  }
  switch (status.Error) {
  case TLineError::None:
    return "ok";
  case TLineError::Os: {
    // strerrorname_np gives null for an errno it does not know; "errno" then stands in, as in "os:
    // errno (9999)".
    const char* name = strerrorname_np(status.Errno);
    return std::string("os: ") + (name ? name : "errno") + " (" + std::to_string(status.Errno) +
           ")";
  }
  case TLineError::NotOpen:
    return "not-open";
  case TLineError::NoSuchPort:
    return "no-such-port";
  case TLineError::OwnTerminal:
    return "own-terminal";
  case TLineError::HungUp:
    return "hung-up";
  case TLineError::TimedOut:
    return "timed-out";
  case TLineError::NoModemLines:
    return "no-modem-lines";
  case TLineError::SettingsRefused:
    return "settings-refused";
  case TLineError::NetworkName:
    return "network-name";
  case TLineError::UnknownHost:
    return "unknown-host";
  case TLineError::ServerDropped:
    return "server-dropped";
  case TLineError::NotRfc2217:
    return "not-rfc2217";
  case TLineError::LookupTimedOut:
    return "lookup-timed-out";
  case TLineError::ServerClosed:
    return "server-closed";

  case TLineError::TlsUntrusted:
    return "tls-untrusted";
  case TLineError::TlsExpired:
    return "tls-expired";
  case TLineError::TlsWrongName:
    return "tls-wrong-name";
  case TLineError::TlsPinMismatch:
    return "tls-pin-mismatch";
  case TLineError::TlsClientCertificateRequired:
    return "tls-client-certificate-required";
  case TLineError::TlsClientCertificateRefused:
    return "tls-client-certificate-refused";
  case TLineError::TlsNotTls:
    return "tls-not-tls";
  case TLineError::TlsHandshakeTimedOut:
    return "tls-handshake-timed-out";
  case TLineError::TlsKeyFileMode:
    return "tls-key-file-mode";
  case TLineError::TlsFile:
    return "tls-file";
  case TLineError::TlsFailed:
    return "tls-failed";
  }
  // Reached only by a value outside the enumerators, since the switch has no default.
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, const TLineStatus& status) {
  return out << LineStatusName(status);
}

} // namespace Serial
