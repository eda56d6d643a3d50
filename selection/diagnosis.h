// Why a detection found no UPS: what came back on each of its queries, classified, and said in
// one line a person can act on. Shared by the command-line program's commands.
#pragma once

#include "detection.h"
#include "language.h"
#include "serial_port.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TRIComm;

enum class TDiagnosisKind {
  Silent,    // no byte came back at all
  Echo,      // every query came back as it was sent
  Noise,     // bytes came, but never anything shaped like a reply header
  BadHeader, // a header began with "~" and its length digits, but failed its check
  ShortBody, // a valid header came, but its body did not complete in time or was too short
  Late,      // a network line could no longer tell a late reply from the next query's answer
};

// The stable name of a kind, for scripts: "silent", "echo", "noise", "bad-header", "short-body",
// "late".
const char* DiagnosisKindName(TDiagnosisKind kind);

// How many bytes a recording keeps of each run it records (a query's reply, what came late after
// it, what came before the first query); the bytes past them are only counted.
constexpr std::size_t RecordedBytesKept = 256;

// One query of a detection as the line saw it.
struct TQueryTrace {
  int Pass = 1;                     // the pass of the detection the query belongs to
  int Protocol = -1;                // the dialect whose query was sent; -1 when none was told
  std::vector<unsigned char> Sent;  // the frame written
  std::vector<unsigned char> Reply; // what its exchange read: the header, then any body
  std::vector<unsigned char> Late;  // what came after the exchange had ended, until the next frame
  std::size_t ReplyMore = 0;        // bytes of the reply past the RecordedBytesKept kept
  std::size_t LateMore = 0;         // bytes that came late past the RecordedBytesKept kept
};

struct TDiagnosis {
  TDiagnosisKind Kind = TDiagnosisKind::Silent;
  // One line in the user's language, which quotes the bytes that came only as hex and
  // printable ASCII; in English it is printable ASCII throughout.
  std::string Message;
  int Query = -1;                      // the entry of Queries the finding is about; -1: none
  std::vector<unsigned char> Evidence; // the bytes that show it
  std::size_t BytesReceived = 0;       // over the whole detection
  std::vector<unsigned char> Before;   // bytes that came before the first query was sent
  std::size_t BeforeMore = 0;          // bytes before the first query past those kept
  std::vector<TQueryTrace> Queries;
};

// The one line of the silent and echo kinds, in English; the message shows them through
// Language::Text.
constexpr const char* SilentLineMessage =
    N_("No byte came back: the UPS is off, its cable is not a data cable for this UPS, or this is "
       "not its port.");
constexpr const char* EchoLineMessage = N_("The line returns what is sent: a loopback plug, or an "
                                           "adapter that echoes (RS-485, some converters).");

// Records the queries of a detection as a tap on the port. The detection tells it where each
// query starts, with its pass and dialect (QueryStarts); the first write after that begins the
// query, and every write until the next start is part of its frame. Reads until the exchange
// ends are its reply, reads after that and before the next query's write came late. A write
// with no query started begins one of pass 1 and no dialect (-1). Of each run received it keeps
// the first RecordedBytesKept bytes and counts the rest, so a flooding line cannot fill memory.
class TDetectionRecorder : public Serial::TPortTap {
public:
  // The next write begins the query of this pass (1 or 2) and dialect.
  void QueryStarts(int pass, int protocol);
  void Written(const unsigned char* bytes, std::size_t count) override;
  void Received(const unsigned char* bytes, std::size_t count) override;
  void ExchangeEnded() override { FInExchange = false; }

  const std::vector<TQueryTrace>& Queries() const { return FQueries; }
  const std::vector<unsigned char>& Before() const { return FBefore; }
  std::size_t BeforeMore() const { return FBeforeMore; }

private:
  std::vector<TQueryTrace> FQueries;
  std::vector<unsigned char> FBefore;
  std::size_t FBeforeMore = 0;
  bool FInExchange = false;
  std::optional<std::pair<int, int>> FStarting; // the pass and dialect the next write begins
};

// Classifies what came back, in this order: nothing at all (silent); every query's own frame
// (echo); a valid header with a body that fell short (short-body); a header of "~" and three
// digits that failed its check (bad-header); anything else (noise). Each query keeps the pass
// and dialect it was recorded with.
// beforeMore counts the bytes before the first query that were not kept; BytesReceived counts
// every byte, kept or not.
TDiagnosis Diagnose(std::vector<TQueryTrace> queries, std::vector<unsigned char> before,
                    std::size_t beforeMore = 0);

// The diagnosis as detect prints it, a line each: "Diagnosis (KIND): MESSAGE", then, when the
// finding is about one query, "  sent:      " and "  came back: " with those bytes in hex and
// their printable form between bars ("nothing" for none; what came back includes what came
// late), and a line that says how many more bytes came than were kept, when any did. The words are
// in the user's language, KIND stays as DiagnosisKindName gives it, and the bytes appear only as
// hex and printable ASCII.
std::vector<std::string> DiagnosisLines(const TDiagnosis& diagnosis);

// Runs DetectUps on the open link with a recorder on its port, neither changing what is sent nor
// when. Gives what DetectUps gives; when that is nothing, diagnosis is set to why, otherwise it
// is reset. A detection that stopped because the line could not tell a late reply from the next
// answer (TRIComm::StaleInputUnsure) is of the late kind, whatever the bytes were, and says the
// round trip the line measured.
std::optional<TQueryResult> DetectUpsAndDiagnose(TRIComm& link, const TDetectionProgress& progress,
                                                 std::optional<TDiagnosis>& diagnosis);
