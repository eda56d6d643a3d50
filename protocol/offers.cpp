#include "offers.h"

#include "ricomm.h"

std::vector<std::string> DecodeOffers(TRIComm& link, const char* body) {
  std::vector<std::string> offers;
  if (!link.NextField(body, ';')) return offers; // the first field is not an offer
  while (const char* field = link.NextField(nullptr, ';'))
    offers.emplace_back(field);
  return offers;
}
