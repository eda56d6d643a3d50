// The device names that reach a serial line across the network: "rfc2217://HOST:PORT" for a
// Telnet COM Port Control server, which lets this program set the line, and "tcp://HOST:PORT" for
// a raw TCP port whose line the server has set. Anywhere a device path is taken, one of these may
// stand instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Serial {

// How the server is spoken to: Telnet with the COM-PORT-OPTION, or bytes as they are.
enum class TNetworkKind { Rfc2217, RawTcp };

// A network device name, read. Host is the name or address as written, without the brackets
// of an IPv6 address; Port is from 1 to 65535.
struct TNetworkAddress {
  TNetworkKind Kind = TNetworkKind::Rfc2217;
  std::string Host;
  std::uint16_t Port = 0;
  // "HOST:PORT", with an IPv6 address in brackets again, for messages.
  std::string HostPort() const;
};

// The address read from name, or why it is no valid network device name. Takes the scheme
// rfc2217:// or tcp:// in any case, then exactly HOST ":" PORT and nothing after: HOST is a DNS
// name (letters, digits and hyphens in dot-separated labels of 1 to 63 characters, 253 at most
// in all, no label beginning or ending in a hyphen), an IPv4 address in dotted decimal, or an
// IPv6 address in brackets (without a zone); PORT is decimal, 1 to 65535. The reason is a
// phrase for after "name is not a network device: ".
struct TNetworkParse {
  std::optional<TNetworkAddress> Address;
  std::string Why; // empty when Address is set
};
TNetworkParse ParseNetworkAddress(std::string_view name);

// What a network device is, for a listing: "RFC 2217 server at HOST:PORT, the line set by this
// program" or "raw TCP at HOST:PORT, the line settings are the server's".
std::string NetworkDescription(const TNetworkAddress& address);

// True when name is meant as a network device rather than a path: it holds "://" (a device path
// is absolute, so it never begins with a scheme). Such a name opens only when
// ParseNetworkAddress reads it.
bool IsNetworkName(std::string_view name);

} // namespace Serial
