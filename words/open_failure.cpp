#include "open_failure.h"

#include "accounts.h"
#include "language.h"
#include "network_address.h"
#include "network_line.h"
#include "network_words.h"
#include "tls_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool InGroupNow(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(std::size_t(count), 0);
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[std::size_t(i)] == gid) return true;
  return false;
}

std::string PermissionAdvice(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return Language::Fill("Permission denied on %s. Access must be granted by the administrator, "
                          "for instance with a udev rule.",
                          {path});
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
  const std::string owner = Platform::UserLabel(info.st_uid);
  const std::string group = Platform::GroupLabel(info.st_gid);
  // Joining the root group would grant far more than this device.
  const bool groupMayUse = info.st_gid != 0 && (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
  if (groupMayUse && !InGroupNow(info.st_gid)) {
    // Listed in the group database, the membership takes effect at the next login.
    if (Platform::IsListedInGroup(getuid(), info.st_gid)) {
      // Translators: the device, its owner, its group, its mode in octal (0660), then the group
      // again.
      return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). You are a "
                            "member of the group %s, but not yet in this session: log out and "
                            "in again.",
                            {path, owner, group, mode, group});
    }
    // Translators: the device, its owner, its group, its mode in octal (0660), then the group
    // twice; "sudo adduser $USER GROUP" is a command, kept as it is.
    return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). Members of the "
                          "group %s may use it: join it with sudo adduser $USER %s, then log out "
                          "and in again.",
                          {path, owner, group, mode, group, group});
  }
  // Translators: the device, its owner, its group, then its mode in octal (0660).
  return Language::Fill("Permission denied on %s (owner %s, group %s, mode %s). Access must be "
                        "granted by the administrator, for instance with a udev rule for it.",
                        {path, owner, group, mode});
}

std::string SettingsRefusedText(const std::string& path) {
  return Language::Fill(
      "%s does not accept the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.",
      {path});
}

// The C library's words for a failure that has no message of its own here: the system's reason
// for an Os failure, else the words it has for the same condition.
std::string Reason(const Serial::TLineStatus& status) {
  using Serial::TLineError;
  switch (status.Error) {
  case TLineError::Os:
    return std::strerror(status.Errno);
  case TLineError::NotOpen:
    return std::strerror(EBADF);
  case TLineError::NoSuchPort:
    return std::strerror(ENODEV);
  case TLineError::TimedOut:
    return std::strerror(ETIMEDOUT);
  case TLineError::NoModemLines:
    return std::strerror(ENOTTY);
  case TLineError::SettingsRefused:
    return std::strerror(EINVAL);
  case TLineError::HungUp:
    return std::strerror(EIO);
  default:
    return std::strerror(EPROTO);
  }
}

// The name with "+tls" after its scheme: what to give for a server that speaks TLS.
std::string WithTls(const std::string& name) {
  const std::size_t scheme = name.find("://");
  return name.substr(0, scheme) + "+tls" + name.substr(scheme);
}

// Why a file of a TLS name did not serve.
std::string TlsFileText(const std::string& server, const Serial::TTlsParameters& parameters) {
  const Serial::TTlsFileProblem problem = Serial::FindTlsFileProblem(parameters);
  switch (problem.Kind) {
  case Serial::TTlsFileProblem::Unreadable:
    // Translators: the parameter (ca, cert or key), its file, then the system's reason.
    return Language::Fill("The %s= file %s cannot be read: %s.",
                          {problem.Parameter, problem.Path, std::strerror(problem.Errno)});
  case Serial::TTlsFileProblem::NoCertificate:
    // Translators: the parameter (ca or cert), then its file.
    return Language::Fill("The %s= file %s holds no PEM certificate.",
                          {problem.Parameter, problem.Path});
  case Serial::TTlsFileProblem::NoKey:
    // Translators: the file; key= is kept as it is.
    return Language::Fill("The key= file %s holds no PEM private key (or one behind a "
                          "passphrase, which this program does not ask for).",
                          {problem.Path});
  case Serial::TTlsFileProblem::KeyMismatch:
    // Translators: the key file, then the certificate file; key= and cert= are kept as they are.
    return Language::Fill("The key= file %s is not the key of the certificate in the cert= "
                          "file %s.",
                          {problem.Path, parameters.Cert});
  default:
    // Translators: the server as HOST:PORT; ca=, cert= and key= are kept as they are.
    return Language::Fill("A file that ca=, cert= or key= names for %s does not read.", {server});
  }
}

// The message for a TLS failure of a network device name, or empty for another failure.
std::string TlsOpenFailure(const std::string& name, const Serial::TNetworkAddress& address,
                           const Serial::TLineStatus& status) {
  using Serial::TLineError;
  const std::string server = address.HostPort();
  const Serial::TTlsParameters& parameters = address.TlsParameters;
  switch (status.Error) {
  case TLineError::TlsUntrusted:
    // Translators: the server as HOST:PORT; ca=PATH and pin=sha256//BASE64 are kept as they are.
    return Language::Fill("The certificate of the server at %s is vouched for by no CA trusted "
                          "here. Give the CA that signed it with ca=PATH, or pin the server's "
                          "key with pin=sha256//BASE64.",
                          {server});
  case TLineError::TlsExpired:
    return Language::Fill("The certificate of the server at %s has expired or is not valid yet. "
                          "Renew the server's certificate, and check this computer's clock.",
                          {server});
  case TLineError::TlsWrongName: {
    const std::string checked = parameters.Name.empty() ? address.Host : parameters.Name;
    // Translators: the server as HOST:PORT, then the name checked; name=HOSTNAME is kept as it
    // is.
    return Language::Fill("The certificate of the server at %s is not for %s. Connect by the "
                          "name on the certificate, or give it with name=HOSTNAME.",
                          {server, checked});
  }
  case TLineError::TlsPinMismatch:
    // Translators: the server as HOST:PORT; pin= is kept as it is.
    return Language::Fill("The public key of the server at %s is not the one pinned with pin=: "
                          "the server has a new key, or another server answers. Check the key "
                          "before changing the pin.",
                          {server});
  case TLineError::TlsClientCertificateRequired:
    // Translators: the server as HOST:PORT; cert=PATH and key=PATH are kept as they are.
    return Language::Fill("The server at %s demands a client certificate: give one with "
                          "cert=PATH and its key with key=PATH.",
                          {server});
  case TLineError::TlsClientCertificateRefused:
    // Translators: the server as HOST:PORT, then the certificate's file.
    return Language::Fill("The server at %s refused the client certificate %s. Check that a CA "
                          "the server trusts signed it, and that it has not expired.",
                          {server, parameters.Cert});
  case TLineError::TlsNotTls:
    if (address.Tls)
      // Translators: the server as HOST:PORT.
      return Language::Fill("The server at %s does not speak TLS on that port. If the port is "
                            "plain, give the name without +tls.",
                            {server});
    // Translators: the server as HOST:PORT, then a device name.
    return Language::Fill("The server at %s speaks TLS on that port: give %s instead.",
                          {server, WithTls(name)});
  case TLineError::TlsHandshakeTimedOut: {
    const unsigned seconds = Serial::TlsHandshakeMs / 1000;
    // Translators: the server as HOST:PORT, then the seconds waited. English says "seconds" for
    // any number.
    return Language::FillCount(
        "The server at %s did not complete the TLS handshake within %s seconds: the port may "
        "not speak TLS (a raw TCP port waits in silence), or the network is too slow.",
        "The server at %s did not complete the TLS handshake within %s seconds: the port may "
        "not speak TLS (a raw TCP port waits in silence), or the network is too slow.",
        seconds, {server, std::to_string(seconds)});
  }
  case TLineError::TlsKeyFileMode: {
    const Serial::TTlsFileProblem problem = Serial::FindTlsFileProblem(parameters);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", problem.Mode);
    // Translators: the key file, its mode in octal (0644), then the file again; chmod 600 is a
    // command, kept as it is.
    return Language::Fill("The key file %s may be read by others (mode %s), so it was not used "
                          "and no connection was made. Make it yours alone with chmod 600 %s.",
                          {parameters.Key, mode, parameters.Key});
  }
  case TLineError::TlsFile:
    return TlsFileText(server, parameters);
  case TLineError::TlsFailed:
    // Translators: the server as HOST:PORT.
    return Language::Fill("The TLS connection to %s failed: the server and this program have no "
                          "TLS version (1.2 or later) or cipher in common, or the server broke "
                          "off the protocol.",
                          {server});
  default:
    return {};
  }
}

// The message for a network device name.
std::string NetworkOpenFailure(const std::string& name, const Serial::TLineStatus& status) {
  using Serial::TLineError;
  const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(name);
  if (!parsed.Address) {
    // Translators: the device name, then why it does not read, e.g. "it gives no host".
    return Language::Fill("%s is not a valid network device name: %s.",
                          {name, Serial::NetworkNameProblemText(parsed)});
  }
  const std::string server = parsed.Address->HostPort();
  if (std::string tls = TlsOpenFailure(name, *parsed.Address, status); !tls.empty()) return tls;
  // The server is named as HOST:PORT throughout.
  switch (status.Error) {
  case TLineError::Os:
    if (status.Errno == ECONNREFUSED)
      return Language::Fill("Nothing listens at %s (connection refused). Check the host, the "
                            "port and that the serial server runs.",
                            {server});
    if (status.Errno == EHOSTUNREACH || status.Errno == ENETUNREACH)
      // Translators: the server as HOST:PORT, then the system's reason.
      return Language::Fill("Cannot reach %s: %s.", {server, std::strerror(status.Errno)});
    break;
  case TLineError::UnknownHost:
    // Translators: the host name, then the device name it is part of.
    return Language::Fill("The host name %s of %s does not resolve.", {parsed.Address->Host, name});
  case TLineError::TimedOut: {
    const unsigned seconds = Serial::NetworkConnectMs / 1000;
    // Translators: the server as HOST:PORT, then the seconds waited. English says "seconds" for
    // any number.
    return Language::FillCount("%s does not answer: no connection within %s seconds. Check the "
                               "address and that no firewall drops the connection.",
                               "%s does not answer: no connection within %s seconds. Check the "
                               "address and that no firewall drops the connection.",
                               seconds, {server, std::to_string(seconds)});
  }
  case TLineError::LookupTimedOut: {
    const unsigned seconds = Serial::NetworkConnectMs / 1000;
    // Translators: the host name, the device name it is part of, then the seconds waited.
    return Language::Fill("The host name %s of %s did not resolve within %s seconds: the name "
                          "server does not answer. Check the network and the name servers the "
                          "system uses (/etc/resolv.conf).",
                          {parsed.Address->Host, name, std::to_string(seconds)});
  }
  case TLineError::ServerClosed:
    return Language::Fill("The server at %s closed the connection while the line was being set "
                          "up, after it had begun to serve this client: the server stopped or "
                          "ended the connection. Check the server, then try again.",
                          {server});
  case TLineError::ServerDropped:
    return Language::Fill("The line is in use by another client of %s: the server closed the "
                          "connection at once (a network line serves one client at a time). "
                          "Close the other client and try again.",
                          {server});
  case TLineError::NotRfc2217:
    // Translators: the server as HOST:PORT, twice; COM-PORT-OPTION is the option's name and
    // tcp://%s a device name, both kept as they are.
    return Language::Fill("The server at %s does not speak RFC 2217 (Telnet COM Port Control): it "
                          "refused or never answered the COM-PORT-OPTION. If the server sets the "
                          "line itself, give tcp://%s instead.",
                          {server, server});
  case TLineError::SettingsRefused:
    return Language::Fill(
        "The server at %s refused the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.",
        {server});
  case TLineError::HungUp:
    return Language::Fill("The connection to %s was lost during the detection: the server was "
                          "stopped, or the network went down. Check the server, then try again.",
                          {server});
  default:
    break;
  }
  const std::string reason = Reason(status);
  if (parsed.Address->Kind == Serial::TNetworkKind::Rfc2217) {
    // Translators: the device name, then the system's reason.
    return Language::Fill("Cannot open the RFC 2217 line %s: %s", {name, reason});
  }
  // Translators: the device name, then the system's reason.
  return Language::Fill("Cannot open the TCP line %s: %s", {name, reason});
}

// What the port helper answered, as a sentence to follow the failure's own; empty when it was
// not asked.
std::string HelperSentence(const std::string& path, Serial::THelperAnswer answer) {
  using Serial::THelperAnswer;
  switch (answer) {
  case THelperAnswer::NotAsked:
    break;
  case THelperAnswer::Opened:
    return Language::Fill("%s was opened through the port helper.", {path});
  case THelperAnswer::NotAuthorized:
    return Language::Text("The port helper was asked to open it and refused: this user was not "
                          "authorised, or the password prompt was dismissed or not answered.");
  case THelperAnswer::NotASerialDevice:
    return Language::Text("The port helper was asked to open it and refused: it opens serial "
                          "devices only, and this is none.");
  case THelperAnswer::NoSuchDevice:
    return Language::Text("The port helper was asked to open it and found no device there.");
  case THelperAnswer::Busy:
    return Language::Text("The port helper was asked to open it and found it in use.");
  case THelperAnswer::OpenFailed:
    return Language::Text("The port helper was asked to open it, and its open failed.");
  case THelperAnswer::NoAnswer:
    return Language::Text("The port helper was asked to open it and gave no usable answer.");
  }
  return {};
}

// The words for a local device, without those on the helper.
std::string LocalOpenFailure(const std::string& path, const Serial::TLineStatus& status);

} // namespace

std::string OpenFailure(const std::string& path, const Serial::TLineStatus& status) {
  if (Serial::IsNetworkName(path)) return NetworkOpenFailure(path, status);
  const std::string words = LocalOpenFailure(path, status);
  const std::string helper = HelperSentence(path, status.Helper);
  return helper.empty() ? words : words + " " + helper;
}

namespace {

std::string LocalOpenFailure(const std::string& path, const Serial::TLineStatus& status) {
  using Serial::TLineError;
  const int error = status.Error == TLineError::Os ? status.Errno : 0;
  if (status.Error == TLineError::NoSuchPort || error == ENOENT || error == ENODEV)
    // Translators: the device; "ups-output-cli ports" is a command, kept as it is.
    return Language::Fill("%s does not exist. Check that the UPS cable or USB adapter is plugged "
                          "in; ups-output-cli ports lists the serial devices.",
                          {path});
  if (error == ENXIO)
    // Translators: the device; "ups-output-cli ports" is a command, kept as it is.
    return Language::Fill("There is no device behind %s. Check that the UPS cable or USB adapter "
                          "is plugged in; ups-output-cli ports lists the serial devices.",
                          {path});
  if (error == EACCES || error == EPERM) return PermissionAdvice(path);
  if (error == EBUSY)
    return Language::Fill("%s is in use by another program. Close that program and try again.",
                          {path});
  if (error == ENOTTY) return Language::Fill("%s is not a serial device.", {path});
  // A line that refuses its settings may say so by the system's EINVAL as well.
  if (error == EINVAL) return SettingsRefusedText(path);
  switch (status.Error) {
  case TLineError::OwnTerminal:
    return Language::Fill("%s is the terminal this program runs in, not a line to a UPS; give "
                          "the serial device the UPS is on.",
                          {path});
  case TLineError::SettingsRefused:
    return SettingsRefusedText(path);
  case TLineError::HungUp:
    return Language::Fill("%s went away during the detection: the device was unplugged, or the "
                          "other end of the line was closed. Check the cable or USB adapter, "
                          "then try again.",
                          {path});
  default:
    // Translators: the device, then the system's reason.
    return Language::Fill("Cannot open %s: %s", {path, Reason(status)});
  }
}

} // namespace
