#include "network_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>

namespace Serial {
namespace {

constexpr std::size_t NetworkHostMax = 253;
constexpr std::size_t NetworkLabelMax = 63;

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Why host is no DNS name or IPv4 address; None when it is one.
TNetworkNameProblem BadHostName(std::string_view host) {
  if (host.size() > NetworkHostMax) return TNetworkNameProblem::HostTooLong;
  // A host of digits and dots alone is meant as an IPv4 address, so it must be one.
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
    std::array<unsigned char, 4> address{};
    if (inet_pton(AF_INET, std::string(host).c_str(), address.data()) != 1)
      return TNetworkNameProblem::BadIpv4;
    return TNetworkNameProblem::None;
  }
  // The resolver reads other forms as IPv4 addresses too (hex "0x7f000001", octal, "0x7f.1"):
  // only dotted decimal is one, so a name it would take as an address is refused as well.
  in_addr other{};
  if (inet_aton(std::string(host).c_str(), &other) != 0) return TNetworkNameProblem::BadIpv4;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return TNetworkNameProblem::EmptyLabel;
    if (label.size() > NetworkLabelMax) return TNetworkNameProblem::LabelTooLong;
    for (char c : label)
      if (!IsLetterOrDigit(c) && c != '-') return TNetworkNameProblem::BadCharacter;
    if (label.front() == '-' || label.back() == '-') return TNetworkNameProblem::HyphenAtLabelEdge;
    if (dot == std::string_view::npos) return TNetworkNameProblem::None;
    start = dot + 1;
  }
}

} // namespace

std::string TNetworkAddress::HostPort() const {
  const bool v6 = Host.find(':') != std::string::npos;
  return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool IsNetworkName(std::string_view name) {
  return name.find("://") != std::string_view::npos;
}

TNetworkParse ParseNetworkAddress(std::string_view name) {
  TNetworkAddress address;
  std::string_view rest;
  if (StartsWithNoCase(name, "rfc2217://")) {
    address.Kind = TNetworkKind::Rfc2217;
    rest = name.substr(10);
  } else if (StartsWithNoCase(name, "tcp://")) {
    address.Kind = TNetworkKind::RawTcp;
    rest = name.substr(6);
  } else {
    return {std::nullopt, TNetworkNameProblem::NoScheme, {}};
  }

  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return {std::nullopt, TNetworkNameProblem::UnclosedBracket, {}};
    host = rest.substr(1, close - 1);
    std::array<unsigned char, 16> bytes{};
    if (host.empty() || inet_pton(AF_INET6, std::string(host).c_str(), bytes.data()) != 1)
      return {std::nullopt, TNetworkNameProblem::BadIpv6, {}};
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':')
      return {std::nullopt, TNetworkNameProblem::NoPortAfterHost, {}};
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {std::nullopt, TNetworkNameProblem::NoPort, {}};
    host = rest.substr(0, colon);
    if (host.empty()) return {std::nullopt, TNetworkNameProblem::NoHost, {}};
    if (rest.find(':', colon + 1) != std::string_view::npos)
      return {std::nullopt, TNetworkNameProblem::UnbracketedIpv6, {}};
    if (const TNetworkNameProblem problem = BadHostName(host); problem != TNetworkNameProblem::None)
      return {std::nullopt, problem, std::string(host)};
    rest.remove_prefix(colon);
  }
  rest.remove_prefix(1); // the ':'

  // The port ends where a URL's path, query or fragment would begin; the port is read first.
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view portText = rest.substr(0, end);
  if (portText.empty()) return {std::nullopt, TNetworkNameProblem::PortEmpty, {}};
  const auto badPort = [&](TNetworkNameProblem problem) {
    return TNetworkParse{std::nullopt, problem, {}, std::string(portText)};
  };
  unsigned long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return badPort(TNetworkNameProblem::BadPort);
    // Past the range it stays past it, however many digits follow.
    if (port <= 65535) port = port * 10 + unsigned(c - '0');
  }
  if (port == 0 || port > 65535) return badPort(TNetworkNameProblem::PortOutOfRange);
  if (end != std::string_view::npos) return {std::nullopt, TNetworkNameProblem::TextAfterPort, {}};
  address.Host = std::string(host);
  address.Port = std::uint16_t(port);
  return {address, TNetworkNameProblem::None, {}};
}

} // namespace Serial
