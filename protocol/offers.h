// The voltages an SOV UPS offers, read from its reply body with the link's field splitter: the
// one decoding of a reply that needs the link, kept here so that frames.h needs none.
#pragma once

#include <string>
#include <vector>

class TRIComm;

// The voltages an SOV UPS offers: the fields of its NUL-terminated reply body after the first,
// split at ";" with the field splitter of link, in order, as texts. The splitter's limits hold:
// a body is read up to 511 bytes, a field up to 43 characters. Overwrites the splitter's state
// in link.
std::vector<std::string> DecodeOffers(TRIComm& link, const char* body);
