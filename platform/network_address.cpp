/*
 * Reads a network device name into a TNetworkAddress. ParseNetworkAddress matches the scheme, then
 * for a TLS scheme cuts off and reads the '?' parameters (ReadTlsParameters), then reads the host,
 * either a bracketed IPv6 address or a name or IPv4 address checked by BadHostName, and last the
 * port. The first problem found is returned, with the offending host, parameter or port text kept
 * for messages; Address is set only when no check failed. HostPort puts the brackets back for
 * display.
 */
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
  // The length is checked before either form is tried, so an over-long dotted string is
  // HostTooLong rather than BadIpv4.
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
  // inet_aton returns nonzero when it parsed the text, so a name such as "0x7f.1" is refused here
  // even though it holds letters.
  if (inet_aton(std::string(host).c_str(), &other) != 0) return TNetworkNameProblem::BadIpv4;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A leading, trailing or doubled dot yields an empty label: "host." fails on the label after
    // its dot.
    if (label.empty()) return TNetworkNameProblem::EmptyLabel;
    if (label.size() > NetworkLabelMax) return TNetworkNameProblem::LabelTooLong;
    for (char c : label)
      if (!IsLetterOrDigit(c) && c != '-') return TNetworkNameProblem::BadCharacter;
    if (label.front() == '-' || label.back() == '-') return TNetworkNameProblem::HyphenAtLabelEdge;
    if (dot == std::string_view::npos) return TNetworkNameProblem::None;
    start = dot + 1;
  }
}

// Whether pin is "sha256//" and the base64 of a SHA-256 (32 bytes: 43 characters and one '=').
bool IsPin(std::string_view pin) {
  constexpr std::string_view prefix = "sha256//";
  if (pin.substr(0, prefix.size()) != prefix) return false;
  const std::string_view digest = pin.substr(prefix.size());
  // Shorter input is safe, since substr clamps. Base64 of 32 bytes is 11 groups of 4 characters,
  // 44 in all, the last group padded with exactly one '='; the characters before it must come from
  // the base64 alphabet.
  if (digest.size() != 44 || digest.back() != '=') return false;
  return std::all_of(digest.begin(), digest.end() - 1,
                     [](char c) { return IsLetterOrDigit(c) || c == '+' || c == '/'; });
}

// Reads the parameters of a TLS name into parameters: None, or the problem with its parameter
// in problemText.
TNetworkNameProblem ReadTlsParameters(std::string_view query, TTlsParameters& parameters,
                                      std::string& problemText) {
  // Indexed in step with keys and values below, so at picks all three.
  bool given[5] = {};
  for (std::size_t start = 0;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view item =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    // Set before each check so that any failure names its key; a bare "?" or a trailing '&' gives
    // an empty key, reported as UnknownParameter.
    problemText = std::string(key);
    static constexpr std::string_view keys[5] = {"ca", "cert", "key", "pin", "name"};
    std::string* values[5] = {&parameters.Ca, &parameters.Cert, &parameters.Key, &parameters.Pin,
                              &parameters.Name};
    const auto* known = std::find(std::begin(keys), std::end(keys), key);
    if (known == std::end(keys)) return TNetworkNameProblem::UnknownParameter;
    const std::size_t at = std::size_t(known - std::begin(keys));
    // The order is unknown key, then repeat, then missing value: "pin&pin" is EmptyParameter,
    // because the first "pin" fails before being marked given.
    if (given[at]) return TNetworkNameProblem::RepeatedParameter;
    if (equals == std::string_view::npos || equals + 1 == item.size())
      return TNetworkNameProblem::EmptyParameter;
    given[at] = true;
    *values[at] = std::string(item.substr(equals + 1));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  problemText.clear();
  if (!parameters.Pin.empty() && !IsPin(parameters.Pin)) return TNetworkNameProblem::BadPin;
  if (!parameters.Name.empty()) {
    // The name checked against the certificate is a DNS name; an address is checked as the host.
    const TNetworkNameProblem problem = BadHostName(parameters.Name);
    // BadHostName accepts dotted decimal, so an IPv4 address has to be refused here as a TLS name.
    const bool digits = std::all_of(parameters.Name.begin(), parameters.Name.end(),
                                    [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    if (problem != TNetworkNameProblem::None || digits) {
      problemText = parameters.Name;
      return TNetworkNameProblem::BadTlsName;
    }
  }
  // Both cert and key, or neither.
  if (parameters.Cert.empty() != parameters.Key.empty()) return TNetworkNameProblem::CertWithoutKey;
  return TNetworkNameProblem::None;
}

} // namespace

std::string TNetworkAddress::HostPort() const {
  // Parsing refuses ':' in unbracketed hosts, so any ':' marks IPv6: Host "::1", Port 80 gives
  // "[::1]:80".
  const bool v6 = Host.find(':') != std::string::npos;
  return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool IsNetworkName(std::string_view name) {
  return name.find("://") != std::string_view::npos;
}

TNetworkParse ParseNetworkAddress(std::string_view name) {
  TNetworkAddress address;
  std::string_view rest;
  static constexpr struct {
    std::string_view Scheme;
    TNetworkKind Kind;
    bool Tls;
  } schemes[] = {{"rfc2217://", TNetworkKind::Rfc2217, false},
                 {"tcp://", TNetworkKind::RawTcp, false},
                 {"rfc2217+tls://", TNetworkKind::Rfc2217, true},
                 {"tcp+tls://", TNetworkKind::RawTcp, true}};
  // The first matching scheme is taken; no entry is a prefix of another.
  const auto* scheme = std::find_if(std::begin(schemes), std::end(schemes), [&](const auto& s) {
    return StartsWithNoCase(name, s.Scheme);
  });
  if (scheme == std::end(schemes)) return {std::nullopt, TNetworkNameProblem::NoScheme, {}};
  address.Kind = scheme->Kind;
  address.Tls = scheme->Tls;
  rest = name.substr(scheme->Scheme.size());
  // The query is cut off before the host is split, so parameters never reach the host or port
  // checks.
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    if (!address.Tls) return {std::nullopt, TNetworkNameProblem::PlainParameters, {}};
    std::string problemText;
    if (const TNetworkNameProblem problem =
            ReadTlsParameters(rest.substr(query + 1), address.TlsParameters, problemText);
        problem != TNetworkNameProblem::None)
      return {std::nullopt, problem, problemText};
    rest = rest.substr(0, query);
  }

  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return {std::nullopt, TNetworkNameProblem::UnclosedBracket, {}};
    // inet_pton rejects a zone suffix such as "%eth0", so such a host is BadIpv6.
    host = rest.substr(1, close - 1);
    std::array<unsigned char, 16> bytes{};
    if (host.empty() || inet_pton(AF_INET6, std::string(host).c_str(), bytes.data()) != 1)
      return {std::nullopt, TNetworkNameProblem::BadIpv6, {}};
    // Both branches leave rest starting at the ':' dropped on the line after them.
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':')
      return {std::nullopt, TNetworkNameProblem::NoPortAfterHost, {}};
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {std::nullopt, TNetworkNameProblem::NoPort, {}};
    host = rest.substr(0, colon);
    if (host.empty()) return {std::nullopt, TNetworkNameProblem::NoHost, {}};
    // "fe80::1:80" gives host "fe80" and then a second ':', so UnbracketedIpv6 rather than a port
    // error.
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
  // Tracing "70000": 7, 70, 700, 7000, 70000, which exceeds 65535, and later digits leave it
  // there, so a long port cannot overflow the unsigned long.
  unsigned long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return badPort(TNetworkNameProblem::BadPort);
    // Past the range it stays past it, however many digits follow.
    if (port <= 65535) port = port * 10 + unsigned(c - '0');
  }
  // "0" is out of range too; badPort carries the port text in Port.
  if (port == 0 || port > 65535) return badPort(TNetworkNameProblem::PortOutOfRange);
  // Checked after the port's value, so "h:0/x" is PortOutOfRange while "h:80/x" is TextAfterPort.
  if (end != std::string_view::npos) return {std::nullopt, TNetworkNameProblem::TextAfterPort, {}};
  address.Host = std::string(host);
  address.Port = std::uint16_t(port);
  return {address, TNetworkNameProblem::None, {}};
}

} // namespace Serial
