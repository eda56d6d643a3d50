#include "diagnosis.h"

#include "language.h"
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
  // Translators: shown in place of the bytes sent or received when there were none.
  if (bytes.empty()) return Language::Text("nothing");
  return HexBytes(bytes) + "  |" + PrintableBytes(bytes.data(), bytes.size()) + "|";
}

// The dialect of a query, as the messages name it.
std::string DialectName(const TQueryTrace& query) {
  // Translators: stands for the name of a dialect (SOV, PAR, HEX) in "The %s query (pass %s)".
  return query.Protocol >= 0 ? ProtocolName(query.Protocol) : Language::Text("unknown");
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
  // A single byte makes no run.
  if (bytes.size() == 1)
    return Language::Text("It is not text: a UPS at another baud rate, or a cable without the "
                          "right wiring, gives such bytes.");
  const std::string count = std::to_string(binary);
  if (!zeros && !ones) {
    if (binary == bytes.size())
      return Language::Text("None of them is text: a UPS at another baud rate, or a cable "
                            "without the right wiring, gives such bytes.");
    // Translators: how many of the bytes are not text.
    return Language::FillCount("%s of them is not text: a UPS at another baud rate, or a cable "
                               "without the right wiring, gives such bytes.",
                               "%s of them are not text: a UPS at another baud rate, or a cable "
                               "without the right wiring, gives such bytes.",
                               binary, {count});
  }
  std::string runs = zeros ? "0x00" : "0xFF";
  if (zeros && ones) {
    // Translators: the two bytes that come in runs, put into "with runs of %s".
    runs = Language::Text("0x00 and 0xFF");
  }
  if (binary == bytes.size()) {
    // Translators: the bytes that come in runs: "0x00", "0xFF" or "0x00 and 0xFF".
    return Language::Fill("None of them is text, with runs of %s: a UPS at another baud rate, or "
                          "a cable without the right wiring, gives such bytes.",
                          {runs});
  }
  // Translators: how many of the bytes are not text, then the bytes that come in runs: "0x00",
  // "0xFF" or "0x00 and 0xFF".
  return Language::FillCount("%s of them is not text, with runs of %s: a UPS at another baud "
                             "rate, or a cable without the right wiring, gives such bytes.",
                             "%s of them are not text, with runs of %s: a UPS at another baud "
                             "rate, or a cable without the right wiring, gives such bytes.",
                             binary, {count, runs});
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
      found.Message = Language::FillCount(
          // Translators: the dialect, the pass (1 or 2), the header in hex and as text, then how
          // many bytes came before the deadline. English says "bytes" for any number.
          "The %s query (pass %s) got the header %s only after its 1000 ms deadline; %s bytes "
          "came in time. The UPS answers too slowly, or the line delays it.",
          "The %s query (pass %s) got the header %s only after its 1000 ms deadline; %s bytes "
          "came in time. The UPS answers too slowly, or the line delays it.",
          reply.size(),
          {DialectName(query), std::to_string(query.Pass),
           Quoted({back.begin(), back.begin() + ReplyHeaderLength}), std::to_string(reply.size())});
      return found;
    }
    const std::optional<int> length = ReplyBodyLength(reply.data());
    if (!length) continue;
    const TBytes header(reply.begin(), reply.begin() + ReplyHeaderLength);
    const TBytes body(reply.begin() + ReplyHeaderLength, reply.end());
    found.Evidence = reply;
    const std::string dialect = DialectName(query);
    const std::string pass = std::to_string(query.Pass);
    const std::string announced = std::to_string(*length);
    const std::string came = std::to_string(body.size());
    const unsigned long count = static_cast<unsigned long>(*length);
    if (body.size() < std::size_t(*length) && body.empty()) {
      found.Message = Language::FillCount(
          // Translators: the dialect, the pass (1 or 2), the header in hex and as text, the body
          // bytes it announces, then how many came. English says "bytes" for any number.
          "The %s query (pass %s) got the header %s, which announces %s body bytes, but only %s "
          "came within 1000 ms.",
          "The %s query (pass %s) got the header %s, which announces %s body bytes, but only %s "
          "came within 1000 ms.",
          count, {dialect, pass, Quoted(header), announced, came});
    } else if (body.size() < std::size_t(*length)) {
      found.Message = Language::FillCount(
          // Translators: the dialect, the pass (1 or 2), the header in hex and as text, the body
          // bytes it announces, how many came, then those in hex and as text. English says
          // "bytes" for any number.
          "The %s query (pass %s) got the header %s, which announces %s body bytes, but only %s "
          "came within 1000 ms: %s.",
          "The %s query (pass %s) got the header %s, which announces %s body bytes, but only %s "
          "came within 1000 ms: %s.",
          count, {dialect, pass, Quoted(header), announced, came, Quoted(body)});
    } else if (body.empty()) {
      // Translators: the dialect, the pass (1 or 2), then the header in hex and as text.
      found.Message = Language::Fill("The %s query (pass %s) got the header %s and the body of "
                                     "no bytes, too short to carry a voltage.",
                                     {dialect, pass, Quoted(header)});
    } else {
      // Translators: the dialect, the pass (1 or 2), then the header and the body, each in hex
      // and as text.
      found.Message = Language::Fill("The %s query (pass %s) got the header %s and the body %s, "
                                     "too short to carry a voltage.",
                                     {dialect, pass, Quoted(header), Quoted(body)});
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
    const std::string dialect = DialectName(query);
    const std::string pass = std::to_string(query.Pass);
    if (fields->Type != ReplyTypeData) {
      found.Message = Language::Fill(
          // Translators: the dialect, the pass (1 or 2), the header in hex and as text, then the
          // type letter it has. "D" is the letter of the protocol, kept as it is.
          "The %s query (pass %s) got the header %s, which has the reply type \"%s\" where a "
          "reply carries \"D\". A device of a like kind answers, but not as this UPS does.",
          {dialect, pass, Quoted(header), PrintableBytes(&fields->Type, 1)});
    } else {
      found.Message = Language::FillCount(
          // Translators: the dialect, the pass (1 or 2), the header in hex and as text, the body
          // bytes it announces, then the most a reply may carry. English says "bytes" for any
          // number.
          "The %s query (pass %s) got the header %s, which announces %s body bytes, more than "
          "the %s a reply may carry. A device of a like kind answers, but not as this UPS does.",
          "The %s query (pass %s) got the header %s, which announces %s body bytes, more than "
          "the %s a reply may carry. A device of a like kind answers, but not as this UPS does.",
          static_cast<unsigned long>(fields->Length),
          {dialect, pass, Quoted(header), std::to_string(fields->Length),
           std::to_string(ReplyBodyMax)});
    }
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
          ? Language::Text(
                "Printable text like this suggests a device that is not this kind of UPS.")
          : BinaryHint(all);
  found.Message = Language::FillCount(
      // Translators: how many bytes came, over how many queries, the first of them in hex and as
      // text, then a sentence on what such bytes suggest. English says "queries" for any number.
      "%s byte came back over the %s queries, never a reply header; the first: %s. %s",
      "%s bytes came back over the %s queries, never a reply header; the first: %s. %s", all.size(),
      {std::to_string(all.size()), std::to_string(base.Queries.size()), Quoted(all), hint});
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
  case TDiagnosisKind::Late:
    return "late";
  }
  return "noise";
}

void TDetectionRecorder::QueryStarts(int pass, int protocol) {
  FStarting = {pass, protocol};
}

void TDetectionRecorder::Written(const unsigned char* bytes, std::size_t count) {
  // A frame the device took in several parts is still one query: only a start begins another.
  if (FStarting) {
    FQueries.push_back({.Pass = FStarting->first, .Protocol = FStarting->second});
    FStarting.reset();
  } else if (FQueries.empty()) {
    FQueries.emplace_back();
  }
  FQueries.back().Sent.insert(FQueries.back().Sent.end(), bytes, bytes + count);
  FInExchange = true;
}

void TDetectionRecorder::Received(const unsigned char* bytes, std::size_t count) {
  TBytes& into = FQueries.empty() ? FBefore
                 : FInExchange    ? FQueries.back().Reply
                                  : FQueries.back().Late;
  std::size_t& more = FQueries.empty() ? FBeforeMore
                      : FInExchange    ? FQueries.back().ReplyMore
                                       : FQueries.back().LateMore;
  const std::size_t kept =
      std::min(count, RecordedBytesKept - std::min(into.size(), RecordedBytesKept));
  into.insert(into.end(), bytes, bytes + kept);
  more += count - kept;
}

TDiagnosis Diagnose(std::vector<TQueryTrace> queries, std::vector<unsigned char> before,
                    std::size_t beforeMore) {
  TDiagnosis base;
  for (const TQueryTrace& query : queries)
    base.BytesReceived += query.Reply.size() + query.Late.size() + query.ReplyMore + query.LateMore;
  base.BytesReceived += before.size() + beforeMore;
  base.Before = std::move(before);
  base.BeforeMore = beforeMore;
  base.Queries = std::move(queries);

  if (base.BytesReceived == 0) {
    base.Message = Language::Text(SilentLineMessage);
    return base;
  }
  if (!base.Queries.empty() && std::all_of(base.Queries.begin(), base.Queries.end(), Echoes)) {
    base.Kind = TDiagnosisKind::Echo;
    base.Message = Language::Text(EchoLineMessage);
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
  std::optional<TQueryResult> reply = DetectUps(link, [&](int pass, int protocol) {
    attached.Recorder.QueryStarts(pass, protocol);
    if (progress) progress(pass, protocol);
  });
  diagnosis.reset();
  if (!reply) {
    diagnosis = Diagnose(attached.Recorder.Queries(), attached.Recorder.Before(),
                         attached.Recorder.BeforeMore());
    if (link.StaleInputUnsure()) {
      diagnosis->Kind = TDiagnosisKind::Late;
      // Translators: %s is the network's round trip in milliseconds.
      diagnosis->Message =
          Language::Fill("no UPS answered in time; the network's round trip is %s ms",
                         {std::to_string(link.RoundTripMs())});
    }
  }
  return reply;
}

std::vector<std::string> DiagnosisLines(const TDiagnosis& diagnosis) {
  std::vector<std::string> lines{Language::Fill(
      // Translators: the kind of finding, a fixed word that scripts read (kept as it is), then
      // the finding.
      "Diagnosis (%s): %s", {DiagnosisKindName(diagnosis.Kind), diagnosis.Message})};
  if (diagnosis.Query >= 0 && std::size_t(diagnosis.Query) < diagnosis.Queries.size()) {
    const TQueryTrace& query = diagnosis.Queries[std::size_t(diagnosis.Query)];
    TBytes back = query.Reply;
    back.insert(back.end(), query.Late.begin(), query.Late.end());
    // Translators: this label and "  came back: %s" stand one above the other, so that the
    // bytes after them line up: keep them of one width.
    lines.push_back(Language::Fill("  sent:      %s", {BytesLine(query.Sent)}));
    // Translators: see "  sent:      %s".
    lines.push_back(Language::Fill("  came back: %s", {BytesLine(back)}));
    if (const std::size_t more = query.ReplyMore + query.LateMore; more > 0)
      lines.push_back(Language::FillCount(
          // Translators: stands below "  came back: %s": how many bytes came past those shown.
          "  and %s more byte", "  and %s more bytes", more, {std::to_string(more)}));
  }
  return lines;
}
