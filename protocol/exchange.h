// The two exchanges with the UPS over the link: a query and its reply, a set command and its
// acknowledgement. Each begins by discarding stale input; neither retries. Each ends by telling
// the port's taps so (Serial::TPortTap::ExchangeEnded).
#pragma once

#include "frames.h"

#include <optional>
#include <string>
#include <vector>

class TRIComm;

// Deadline for each part of a reply, in milliseconds.
constexpr unsigned ReplyTimeoutMs = 1000;

// What a successful query tells of the UPS.
struct TQueryResult {
  int Protocol = upPar;
  std::optional<unsigned> Voltage; // the present output voltage (PAR and HEX)
  std::vector<std::string> Offers; // the voltages offered as texts (SOV)
};

// Runs the query exchange of a dialect on the open link: input flush, query frame, 7-byte
// header within 1000 ms, header check, body within another 1000 ms, decoding. Nothing when any
// of these fails: bytes missing at a deadline, a header that is not valid, a body too short
// to carry the voltage, or a body that cannot be the dialect's answer (BodyFitsDialect); and
// without the frame sent when the flush left the line unable to tell a late reply from the
// answer (TRIComm::StaleInputUnsure).
std::optional<TQueryResult> RunQuery(TRIComm& link, int protocol);

enum class TSetOutcome { Accepted, Refused, NoAnswer };

// Runs the set exchange on the open link: input flush, the frame, a 4-byte reply within 1000 ms.
// NoAnswer also when the device goes away (TRIComm::HungUp); the frame is then not written if
// the flush found it gone already, nor when the line cannot tell a late reply from the answer
// (TRIComm::StaleInputUnsure). On a network line a query's reply that comes first is passed
// over and the answer awaited behind it; a second one, or one that is not whole, is NoAnswer.
TSetOutcome RunSet(TRIComm& link, const TFrame& frame);
