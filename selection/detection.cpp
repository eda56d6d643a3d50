#include "detection.h"

#include "ricomm.h"

#include <string>

namespace {

constexpr const char* ParLowTable[] = {"100", "110", "115", "120"};
constexpr const char* ParHighTable[] = {"200", "208", "220", "230", "240"};
constexpr const char* HexLowTable[] = {"100", "110", "120", "127"};
constexpr const char* HexHighTable[] = {"220", "230"};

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

namespace {

bool SameAnswer(const TQueryResult& a, const TQueryResult& b) {
  return a.Protocol == b.Protocol && a.Voltage == b.Voltage && a.Offers == b.Offers;
}

} // namespace

std::optional<TQueryResult> DetectUps(TRIComm& link, const TDetectionProgress& progress) {
  bool unanswered = false; // a query went without a whole reply: it may still come
  for (int pass = 1; pass <= DetectionPasses; ++pass) {
    for (int protocol : DetectionOrder) {
      if (progress) progress(pass, protocol);
      if (auto reply = RunQuery(link, protocol)) {
        // Without a mark of stale input, the reply may be an earlier query's, come late, that
        // this dialect's checks let pass: the same query again must give the same answer.
        if (!unanswered || !link.StaleInputUnmarked()) return reply;
        if (progress) progress(pass, protocol);
        const std::optional<TQueryResult> again = RunQuery(link, protocol);
        if (again && SameAnswer(*reply, *again)) return reply;
        link.NoteReplyInDoubt();
        return std::nullopt;
      }
      if (link.HungUp() || link.StaleInputUnsure()) return std::nullopt;
      unanswered = true;
    }
  }
  return std::nullopt;
}

TOfferedVoltages OfferedVoltages(const TQueryResult& reply) {
  const unsigned present = reply.Voltage.value_or(0);
  switch (reply.Protocol) {
  case upPar:
    return present < 200 ? FromTable(ParLowTable, present) : FromTable(ParHighTable, present);
  case upHex:
    return present < 200 ? FromTable(HexLowTable, present) : FromTable(HexHighTable, present);
  default:
    return {reply.Offers, -1};
  }
}
