#include "network_words.h"

#include "language.h"

namespace Serial {

std::string NetworkNameProblemText(const TNetworkParse& parsed) {
  switch (parsed.Problem) {
  case TNetworkNameProblem::None:
    break;
  case TNetworkNameProblem::NoScheme:
    return Language::Text(
        "it begins with none of rfc2217://, tcp://, rfc2217+tls:// and tcp+tls://");
  case TNetworkNameProblem::UnclosedBracket:
    return Language::Text("the '[' of its host is not closed");
  case TNetworkNameProblem::BadIpv6:
    return Language::Text("the host in brackets is not an IPv6 address");
  case TNetworkNameProblem::NoPortAfterHost:
    return Language::Text("no ':' and port follow the host");
  case TNetworkNameProblem::NoPort:
    return Language::Text("it gives no ':' and port");
  case TNetworkNameProblem::NoHost:
    return Language::Text("it gives no host");
  case TNetworkNameProblem::UnbracketedIpv6:
    return Language::Text("an IPv6 address must be written in brackets, [ADDRESS]:PORT");
  case TNetworkNameProblem::HostTooLong:
    return Language::Text("the host name is longer than 253 characters");
  case TNetworkNameProblem::BadIpv4:
    // Translators: the host as the name gives it.
    return Language::Fill("the host %s is not an IPv4 address", {parsed.Host});
  case TNetworkNameProblem::EmptyLabel:
    return Language::Text("the host name has an empty label");
  case TNetworkNameProblem::LabelTooLong:
    return Language::Text("a label of the host name is longer than 63 characters");
  case TNetworkNameProblem::BadCharacter:
    return Language::Text(
        "the host name holds a character other than letters, digits, '-' and '.'");
  case TNetworkNameProblem::HyphenAtLabelEdge:
    return Language::Text("a label of the host name begins or ends with '-'");
  case TNetworkNameProblem::PortEmpty:
    return Language::Text("it gives no port after the ':'");
  case TNetworkNameProblem::BadPort:
    // Translators: the port as the name gives it.
    return Language::Fill("its port %s is not a number", {parsed.Port});
  case TNetworkNameProblem::PortOutOfRange:
    // Translators: the port as the name gives it.
    return Language::Fill("its port %s is not in the range 1 to 65535", {parsed.Port});
  case TNetworkNameProblem::TextAfterPort:
    return Language::Text("nothing may follow the port");
  case TNetworkNameProblem::PlainParameters:
    // Translators: rfc2217+tls:// and tcp+tls:// are schemes, kept as they are.
    return Language::Text(
        "only the TLS names rfc2217+tls:// and tcp+tls:// take parameters after a '?'");
  case TNetworkNameProblem::UnknownParameter:
    // Translators: the parameter as the name gives it; the five names are kept as they are.
    return Language::Fill("it gives the parameter '%s', not one of ca, cert, key, pin and name",
                          {parsed.Host});
  case TNetworkNameProblem::RepeatedParameter:
    // Translators: the parameter's name.
    return Language::Fill("it gives the parameter %s twice", {parsed.Host});
  case TNetworkNameProblem::EmptyParameter:
    // Translators: the parameter's name.
    return Language::Fill("its parameter %s has no value after '='", {parsed.Host});
  case TNetworkNameProblem::BadPin:
    // Translators: pin= and sha256// are kept as they are.
    return Language::Text("its pin= is not sha256// followed by the base64 of a SHA-256 (44 "
                          "characters)");
  case TNetworkNameProblem::BadTlsName:
    // Translators: the name as given; name= is kept as it is.
    return Language::Fill("its name= %s is not a host name", {parsed.Host});
  case TNetworkNameProblem::CertWithoutKey:
    // Translators: cert= and key= are kept as they are.
    return Language::Text("cert= and key= go together: a client certificate needs its key");
  }
  return {};
}

std::string NetworkDescription(const TNetworkAddress& address) {
  if (address.Tls && address.Kind == TNetworkKind::Rfc2217) {
    // Translators: the server as HOST:PORT.
    return Language::Fill("RFC 2217 server over TLS at %s, the line set by this program",
                          {address.HostPort()});
  }
  if (address.Tls) {
    // Translators: the server as HOST:PORT.
    return Language::Fill("raw TCP over TLS at %s, the line settings are the server's",
                          {address.HostPort()});
  }
  if (address.Kind == TNetworkKind::Rfc2217) {
    // Translators: the server as HOST:PORT.
    return Language::Fill("RFC 2217 server at %s, the line set by this program",
                          {address.HostPort()});
  }
  // Translators: the server as HOST:PORT.
  return Language::Fill("raw TCP at %s, the line settings are the server's", {address.HostPort()});
}

} // namespace Serial
