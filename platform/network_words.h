// Network device names and addresses told in words, for a person, in the user's language.
#pragma once

#include "network_address.h"

#include <string>

namespace Serial {

// Why a name did not read as a network device (parsed.Problem), as a phrase for after
// "name is not a valid network device name: ".
std::string NetworkNameProblemText(const TNetworkParse& parsed);

// What a network device is, for a listing: "RFC 2217 server at HOST:PORT, the line set by this
// program" or "raw TCP at HOST:PORT, the line settings are the server's".
std::string NetworkDescription(const TNetworkAddress& address);

} // namespace Serial
