// The device names that reach a serial line across the network: "rfc2217://HOST:PORT" for a
// Telnet COM Port Control server, which lets this program set the line, and "tcp://HOST:PORT" for
// a raw TCP port whose line the server has set; "rfc2217+tls://" and "tcp+tls://" reach the same
// over TLS, with optional parameters after a '?'. Anywhere a device path is taken, one of these
// may stand instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Serial {

// How the server is spoken to: Telnet with the COM-PORT-OPTION, or bytes as they are.
enum class TNetworkKind { Rfc2217, RawTcp };

// The parameters of a TLS name, each empty when not given: the PEM certificates to trust in
// place of the system's (ca=), a client certificate and its key (cert=, key=), the server's
// public key pinned as "sha256//BASE64" (pin=), and the name checked and sent as SNI in place of
// the host (name=).
struct TTlsParameters {
  std::string Ca;
  std::string Cert;
  std::string Key;
  std::string Pin;
  std::string Name;
  bool operator==(const TTlsParameters&) const = default;
};

// A network device name, read. Host is the name or address as written, without the brackets
// of an IPv6 address; Port is from 1 to 65535.
struct TNetworkAddress {
  TNetworkKind Kind = TNetworkKind::Rfc2217;
  std::string Host;
  std::uint16_t Port = 0;
  bool Tls = false; // rfc2217+tls:// or tcp+tls://
  TTlsParameters TlsParameters;
  // "HOST:PORT", with an IPv6 address in brackets again, for messages.
  std::string HostPort() const;
};

// Why a name is no valid network device name.
enum class TNetworkNameProblem {
  None,
  NoScheme,          // it begins with none of rfc2217://, tcp:// and their +tls forms
  UnclosedBracket,   // the '[' of its host is not closed
  BadIpv6,           // the host in brackets is not an IPv6 address
  NoPortAfterHost,   // no ':' and port follow the host in brackets
  NoPort,            // no ':' and port at all
  NoHost,            // nothing before the ':'
  UnbracketedIpv6,   // more than one ':', as an IPv6 address outside brackets
  HostTooLong,       // a host name longer than 253 characters
  BadIpv4,           // digits and dots that are no IPv4 address
  EmptyLabel,        // a host name with an empty label
  LabelTooLong,      // a label longer than 63 characters
  BadCharacter,      // a character other than letters, digits, '-' and '.'
  HyphenAtLabelEdge, // a label that begins or ends with '-'
  PortEmpty,         // nothing after the ':'
  BadPort,           // a port that is not a decimal number
  PortOutOfRange,    // a decimal port that is not from 1 to 65535
  TextAfterPort,     // a '/', '?' or '#' and more after a port, as a path or query of a URL
  PlainParameters,   // a '?' and parameters after a name without TLS
  UnknownParameter,  // a parameter other than ca, cert, key, pin and name (Host holds it)
  RepeatedParameter, // a parameter given twice (Host holds it)
  EmptyParameter,    // a parameter without '=' or with nothing after it (Host holds it)
  BadPin,            // a pin= that is not sha256// and the base64 of 32 bytes
  BadTlsName,        // a name= that is no DNS name (Host holds it)
  CertWithoutKey,    // cert= without key=, or key= without cert=
};

// The address read from name, or why it is no valid network device name. Takes the scheme
// rfc2217://, tcp://, rfc2217+tls:// or tcp+tls:// in any case, then exactly HOST ":" PORT,
// and for a TLS scheme optionally '?' and '&'-separated parameters KEY=VALUE, each of ca, cert,
// key, pin and name at most once (a value is taken as it is, up to the next '&'): HOST is a DNS
// name (letters, digits and hyphens in dot-separated labels of 1 to 63 characters, 253 at most
// in all, no label beginning or ending in a hyphen, none the resolver would read as an IPv4 address
// in another form, such as 0x7f000001), an IPv4 address in dotted decimal, or an
// IPv6 address in brackets (without a zone); PORT is decimal, 1 to 65535.
struct TNetworkParse {
  std::optional<TNetworkAddress> Address;
  TNetworkNameProblem Problem = TNetworkNameProblem::None; // None when Address is set
  std::string Host; // the host as the name gives it, or the parameter, for a problem of either
  std::string Port; // the port as the name gives it, for BadPort and PortOutOfRange
};
TNetworkParse ParseNetworkAddress(std::string_view name);

// True when name is meant as a network device rather than a path: it holds "://" (a device path
// is absolute, so it never begins with a scheme). Such a name opens only when
// ParseNetworkAddress reads it.
bool IsNetworkName(std::string_view name);

} // namespace Serial
