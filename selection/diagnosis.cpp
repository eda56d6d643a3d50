#include "diagnosis.h"

#include "line_trace.h"
#include "ricomm.h"

#include <algorithm>

namespace {

using TBytes = std::vector<unsigned char>;

// How many bytes a message quotes at most.
constexpr std::size_t QuotedBytes = 16;

// The first limit bytes in hex, " ..." when there are more, then their printable form:
// 7E 30 30 ("~00").
std::string Quoted(const TBytes& bytes, std::size_t limit = QuotedBytes) {
  const TBytes shown(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), limit)));
  return HexBytes(shown) + (bytes.size() > limit ? " ..." : "") + " (\"" +
         PrintableBytes(shown.data(), shown.size()) + "\")";
}

// Bytes for the terminal: hex, then the printable form between bars, as a trace shows them.
std::string BytesLine(const TBytes& bytes) {
  if (bytes.empty()) return "nothing";
  return HexBytes(bytes) + "  |" + PrintableBytes(bytes.data(), bytes.size()) + "|";
}

std::string QueryName(const TQueryTrace& query) {
  const std::string dialect = query.Protocol >= 0 ? ProtocolName(query.Protocol) : "unknown";
  return "The " + dialect + " query (pass " + std::to_string(query.Pass) + ")";
}

bool Echoes(const TQueryTrace& query) {
  TBytes back = query.Reply;
  back.insert(back.end(), query.Late.begin(), query.Late.end());
  if (back.empty() || query.Sent.empty()) return false;
  // The last query's echo may be cut short: nothing reads after its exchange.
  const std::size_t common = std::min(back.size(), query.Sent.size());
  return std::equal(back.begin(), back.begin() + std::ptrdiff_t(common), query.Sent.begin());
}

bool IsText(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' || byte == '\t';
}

bool LooksLikeText(const TBytes& bytes) {
  std::size_t text = 0;
  for (unsigned char byte : bytes)
    text += IsText(byte);
  return text * 10 >= bytes.size() * 9;
}

// What bytes that are not text show, in words that state only what is there: how many are not
// text, and the runs of 0x00 or 0xFF among them (what a line at another baud rate, or one with
// its wires crossed, gives).
std::string BinaryHint(const TBytes& bytes) {
  std::size_t binary = 0;
  bool zeros = false, ones = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = bytes[i];
    binary += !IsText(byte);
    if (i > 0 && bytes[i - 1] == byte) {
      zeros = zeros || byte == 0x00;
      ones = ones || byte == 0xFF;
    }
  }
  std::string what = bytes.size() == 1        ? "It is not text"
                     : binary == bytes.size() ? "None of them is text"
                                              : std::to_string(binary) + " of them " +
                                                    (binary == 1 ? "is" : "are") + " not text";
  if (zeros || ones)
    what += std::string(", with runs of ") + (zeros && ones ? "0x00 and 0xFF"
                                              : zeros       ? "0x00"
                                                            : "0xFF");
  return what + ": a UPS at another baud rate, or a cable without the right wiring, gives such "
                "bytes.";
}

std::optional<TDiagnosis> ShortBody(const TDiagnosis& base) {
  for (std::size_t i = 0; i < base.Queries.size(); ++i) {
    const TQueryTrace& query = base.Queries[i];
    TDiagnosis found = base;
    found.Kind = TDiagnosisKind::ShortBody;
    found.Query = int(i);
    const TBytes& reply = query.Reply;
    if (reply.size() < std::size_t(ReplyHeaderLength)) {
      TBytes back = reply;
      back.insert(back.end(), query.Late.begin(), query.Late.end());
      if (back.size() < std::size_t(ReplyHeaderLength) || !ReplyBodyLength(back.data())) continue;
      found.Evidence = back;
      found.Message = QueryName(query) + " got the header " +
                      Quoted({back.begin(), back.begin() + ReplyHeaderLength}) +
                      " only after its 1000 ms deadline; " + std::to_string(reply.size()) +
                      " bytes came in time. The UPS answers too slowly, or the line delays it.";
      return found;
    }
    const std::optional<int> length = ReplyBodyLength(reply.data());
    if (!length) continue;
    const TBytes header(reply.begin(), reply.begin() + ReplyHeaderLength);
    const TBytes body(reply.begin() + ReplyHeaderLength, reply.end());
    found.Evidence = reply;
    if (body.size() < std::size_t(*length)) {
      found.Message = QueryName(query) + " got the header " + Quoted(header) +
                      ", which announces " + std::to_string(*length) + " body bytes, but only " +
                      std::to_string(body.size()) + " came within 1000 ms" +
                      (body.empty() ? "." : ": " + Quoted(body) + ".");
    } else {
      found.Message = QueryName(query) + " got the header " + Quoted(header) + " and the body " +
                      (body.empty() ? "of no bytes" : Quoted(body)) +
                      ", too short to carry a voltage.";
    }
    return found;
  }
  return std::nullopt;
}

std::optional<TDiagnosis> BadHeader(const TDiagnosis& base) {
  for (std::size_t i = 0; i < base.Queries.size(); ++i) {
    const TQueryTrace& query = base.Queries[i];
    const std::optional<TReplyHeader> fields =
        ReplyHeaderFields(query.Reply.data(), query.Reply.size());
    if (!fields) continue;
    const TBytes header(query.Reply.begin(), query.Reply.begin() + ReplyHeaderLength);
    TDiagnosis found = base;
    found.Kind = TDiagnosisKind::BadHeader;
    found.Query = int(i);
    found.Evidence = header;
    const std::string why = fields->Type != ReplyTypeData
                                ? "which has the reply type \"" + PrintableBytes(&fields->Type, 1) +
                                      "\" where a reply carries \"D\""
                                : "which announces " + std::to_string(fields->Length) +
                                      " body bytes, more than the " + std::to_string(ReplyBodyMax) +
                                      " a reply may carry";
    found.Message = QueryName(query) + " got the header " + Quoted(header) + ", " + why +
                    ". A device of a like kind answers, but not as this UPS does.";
    return found;
  }
  return std::nullopt;
}

TDiagnosis Noise(const TDiagnosis& base) {
  TDiagnosis found = base;
  found.Kind = TDiagnosisKind::Noise;
  TBytes all = base.Before;
  for (const TQueryTrace& query : base.Queries) {
    all.insert(all.end(), query.Reply.begin(), query.Reply.end());
    all.insert(all.end(), query.Late.begin(), query.Late.end());
  }
  found.Evidence.assign(all.begin(),
                        all.begin() + std::ptrdiff_t(std::min(all.size(), QuotedBytes)));
  const std::string hint =
      LooksLikeText(all)
          ? "Printable text like this suggests a device that is not this kind of UPS."
          : BinaryHint(all);
  found.Message = std::to_string(all.size()) + (all.size() == 1 ? " byte" : " bytes") +
                  " came back over the " + std::to_string(base.Queries.size()) +
                  " queries, never a reply header; the first: " + Quoted(all) + ". " + hint;
  return found;
}

} // namespace

const char* DiagnosisKindName(TDiagnosisKind kind) {
  switch (kind) {
  case TDiagnosisKind::Silent:
    return "silent";
  case TDiagnosisKind::Echo:
    return "echo";
  case TDiagnosisKind::Noise:
    return "noise";
  case TDiagnosisKind::BadHeader:
    return "bad-header";
  case TDiagnosisKind::ShortBody:
    return "short-body";
  }
  return "noise";
}

void TDetectionRecorder::Written(const unsigned char* bytes, std::size_t count) {
  // A frame the device took in several parts is still one query.
  if (!FInExchange || FQueries.empty() || !FQueries.back().Reply.empty()) FQueries.emplace_back();
  FQueries.back().Sent.insert(FQueries.back().Sent.end(), bytes, bytes + count);
  FInExchange = true;
}

void TDetectionRecorder::Received(const unsigned char* bytes, std::size_t count) {
  TBytes& into = FQueries.empty() ? FBefore
                 : FInExchange    ? FQueries.back().Reply
                                  : FQueries.back().Late;
  into.insert(into.end(), bytes, bytes + count);
}

TDiagnosis Diagnose(std::vector<TQueryTrace> queries, std::vector<unsigned char> before) {
  TDiagnosis base;
  int seen[3] = {0, 0, 0};
  for (TQueryTrace& query : queries) {
    query.Protocol = -1;
    for (int protocol : DetectionOrder) {
      const TFrame frame = QueryFrame(protocol);
      if (std::equal(query.Sent.begin(), query.Sent.end(), frame.Bytes.begin(),
                     frame.Bytes.begin() + std::ptrdiff_t(frame.Length)))
        query.Protocol = protocol;
    }
    query.Pass = query.Protocol >= 0 ? ++seen[query.Protocol] : 1;
    base.BytesReceived += query.Reply.size() + query.Late.size();
  }
  base.BytesReceived += before.size();
  base.Before = std::move(before);
  base.Queries = std::move(queries);

  if (base.BytesReceived == 0) {
    base.Message = SilentLineMessage;
    return base;
  }
  if (!base.Queries.empty() && std::all_of(base.Queries.begin(), base.Queries.end(), Echoes)) {
    base.Kind = TDiagnosisKind::Echo;
    base.Message = EchoLineMessage;
    base.Query = 0;
    base.Evidence = base.Queries[0].Reply;
    const TBytes& late = base.Queries[0].Late;
    base.Evidence.insert(base.Evidence.end(), late.begin(), late.end());
    return base;
  }
  if (auto found = ShortBody(base)) return *found;
  if (auto found = BadHeader(base)) return *found;
  return Noise(base);
}

std::optional<TQueryResult> DetectUpsAndDiagnose(TRIComm& link, const TDetectionProgress& progress,
                                                 std::optional<TDiagnosis>& diagnosis) {
  // Removed however the detection ends.
  struct TAttached {
    Serial::TPort& Port;
    TDetectionRecorder Recorder;
    explicit TAttached(Serial::TPort& port) : Port(port) { Port.AddTap(&Recorder); }
    ~TAttached() { Port.RemoveTap(&Recorder); }
  } attached(link.Handle);
  std::optional<TQueryResult> reply = DetectUps(link, progress);
  diagnosis.reset();
  if (!reply) diagnosis = Diagnose(attached.Recorder.Queries(), attached.Recorder.Before());
  return reply;
}

std::vector<std::string> DiagnosisLines(const TDiagnosis& diagnosis) {
  std::vector<std::string> lines{"Diagnosis (" + std::string(DiagnosisKindName(diagnosis.Kind)) +
                                 "): " + diagnosis.Message};
  if (diagnosis.Query >= 0 && std::size_t(diagnosis.Query) < diagnosis.Queries.size()) {
    const TQueryTrace& query = diagnosis.Queries[std::size_t(diagnosis.Query)];
    TBytes back = query.Reply;
    back.insert(back.end(), query.Late.begin(), query.Late.end());
    lines.push_back("  sent:      " + BytesLine(query.Sent));
    lines.push_back("  came back: " + BytesLine(back));
  }
  return lines;
}
