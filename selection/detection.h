// Finding the UPS on an open link and the voltages it can be set to. Shared by the window and
// the command-line program.
#pragma once

#include "exchange.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TRIComm;

// The line speed at which every UPS here is reached.
constexpr int UpsBaud = 2400;

// Detection tries every dialect this many times over before it gives up.
constexpr int DetectionPasses = 2;

// The order in which the dialects are tried within a pass.
constexpr int DetectionOrder[] = {upSov, upPar, upHex};

// Called before each query of a detection with the pass (1 or 2) and the dialect tried.
using TDetectionProgress = std::function<void(int pass, int protocol)>;

// Tries the SOV, PAR and HEX queries in turn, in up to two passes, and gives the first reply
// that passes its checks; nothing when none does. Stops at once, giving nothing, when the device
// goes away (link.HungUp() then tells it apart from a line where no UPS answered), and when the
// line can no longer tell a late reply from the next query's answer (link.StaleInputUnsure()).
std::optional<TQueryResult> DetectUps(TRIComm& link, const TDetectionProgress& progress = {});

// The voltages offered for a reply and the entry to select (-1: none).
struct TOfferedVoltages {
  std::vector<std::string> Entries;
  int Selected = -1;
};

// PAR and HEX UPSes get a fixed table chosen by their present voltage (below 200 V or not) with
// the entry equal to it selected, when there is one; an SOV UPS gets the voltages it listed,
// none selected.
TOfferedVoltages OfferedVoltages(const TQueryResult& reply);
