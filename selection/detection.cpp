/*
 * Finds the dialect the UPS on a link speaks by sending each dialect's query in DetectionOrder,
 * over up to DetectionPasses passes, and keeping the first reply. It stops early when the device
 * hangs up or the line cannot tell a late reply from an answer. It then turns a query result into
 * the voltages to offer. PAR and HEX use a fixed table chosen by the present voltage; any other
 * dialect uses the UPS's own offers.
 */
#include "detection.h"

#include "ricomm.h"

#include <string>

namespace {

constexpr const char* ParLowTable[] = {"100", "110", "115", "120"};
constexpr const char* ParHighTable[] = {"200", "208", "220", "230", "240"};
constexpr const char* HexLowTable[] = {"100", "110", "120", "127"};
constexpr const char* HexHighTable[] = {"220", "230"};

// Selected is the index of the entry whose text equals the present voltage in decimal: present 230
// in ParHighTable gives Selected 3.
template <std::size_t N>
TOfferedVoltages FromTable(const char* const (&table)[N], unsigned present) {
  TOfferedVoltages offered;
  const std::string presentText = std::to_string(present);
  for (const char* entry : table) {
    if (entry == presentText) offered.Selected = int(offered.Entries.size());
    offered.Entries.emplace_back(entry);
  }
  return offered;
}

} // namespace

std::optional<TQueryResult> DetectUps(TRIComm& link, const TDetectionProgress& progress) {
  for (int pass = 1; pass <= DetectionPasses; ++pass) {
    for (int protocol : DetectionOrder) {
      if (progress) progress(pass, protocol);
      if (auto reply = RunQuery(link, protocol)) return reply;
      // Past this point, later queries would go unsent or unanswered, so further tries are
      // pointless.
      if (link.HungUp() || link.StaleInputUnsure()) return std::nullopt;
    }
  }
  return std::nullopt;
}

TOfferedVoltages OfferedVoltages(const TQueryResult& reply) {
  // A result without a voltage counts as 0, which takes the low table and matches no entry.
  const unsigned present = reply.Voltage.value_or(0);
  switch (reply.Protocol) {
  case upPar:
    return present < 200 ? FromTable(ParLowTable, present) : FromTable(ParHighTable, present);
  case upHex:
    return present < 200 ? FromTable(HexLowTable, present) : FromTable(HexHighTable, present);
  default:
    // Offers from the UPS come with no entry selected.
    return {reply.Offers, -1};
  }
}
