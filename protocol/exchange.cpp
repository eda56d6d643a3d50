#include "exchange.h"

#include "offers.h"
#include "ricomm.h"

namespace {

// However an exchange ends, the port's taps learn that nothing waits on the line now.
class TExchangeEnd {
public:
  explicit TExchangeEnd(TRIComm& link) : FLink(link) {}
  ~TExchangeEnd() { FLink.Handle.MarkExchangeEnd(); }
  TExchangeEnd(const TExchangeEnd&) = delete;
  TExchangeEnd& operator=(const TExchangeEnd&) = delete;

private:
  TRIComm& FLink;
};

} // namespace

std::optional<TQueryResult> RunQuery(TRIComm& link, int protocol) {
  const TFrame frame = QueryFrame(protocol);
  if (frame.Length == 0) return std::nullopt;
  const TExchangeEnd end(link);

  // Header and body share one buffer, the body right behind the header, NUL after the body.
  unsigned char reply[128];
  link.FlushInput();
  // A line that cannot tell a late reply from this query's answer is not asked.
  if (link.StaleInputUnsure()) return std::nullopt;
  link.WriteBlock(frame.Bytes.data(), int(frame.Length));
  int count = ReplyHeaderLength;
  if (!link.ReadBlock(reply, count, ReplyTimeoutMs)) return std::nullopt;
  const std::optional<int> bodyLength = ReplyBodyLength(reply);
  if (!bodyLength) return std::nullopt;
  count = *bodyLength;
  if (!link.ReadBlock(reply + ReplyHeaderLength, count, ReplyTimeoutMs)) return std::nullopt;
  unsigned char* body = reply + ReplyHeaderLength;
  body[*bodyLength] = 0;
  // A reply that arrives after its own query's deadline lands in the next query's wait; a body
  // that cannot be this dialect's answer is taken for such a reply and fails the query, rather
  // than be read as the wrong dialect's voltage or offers.
  if (!BodyFitsDialect(protocol, body, std::size_t(*bodyLength))) {
    link.NoteForeignReply();
    return std::nullopt;
  }

  TQueryResult result;
  result.Protocol = protocol;
  if (protocol == upSov) {
    result.Offers = DecodeOffers(link, reinterpret_cast<const char*>(body));
  } else {
    result.Voltage = DecodeVoltage(protocol, body, std::size_t(*bodyLength));
    if (!result.Voltage) return std::nullopt;
  }
  return result;
}

TSetOutcome RunSet(TRIComm& link, const TFrame& frame) {
  const TExchangeEnd end(link);
  unsigned char reply[128];
  link.FlushInput();
  // Sent now, the setting's answer could not be told from a late reply: it is not sent.
  if (link.StaleInputUnsure()) return TSetOutcome::NoAnswer;
  link.WriteBlock(frame.Bytes.data(), int(frame.Length));
  int count = SetReplyLength;
  if (!link.ReadBlock(reply, count, ReplyTimeoutMs)) return TSetOutcome::NoAnswer;
  if (!link.LocalLine() && reply[0] == '~' && reply[3] == 'D') {
    // Across the network a query's reply may come after its exchange gave up: a reply header
    // ("~..D") is that, not the setting's answer. Its body is passed over and the answer
    // awaited behind it; anything else that cannot be read as a whole reply leaves the outcome
    // unknown.
    count = ReplyHeaderLength - SetReplyLength;
    if (!link.ReadBlock(reply + SetReplyLength, count, ReplyTimeoutMs))
      return TSetOutcome::NoAnswer;
    const std::optional<int> bodyLength = ReplyBodyLength(reply);
    if (!bodyLength) return TSetOutcome::NoAnswer;
    count = *bodyLength;
    if (!link.ReadBlock(reply + ReplyHeaderLength, count, ReplyTimeoutMs))
      return TSetOutcome::NoAnswer;
    count = SetReplyLength;
    if (!link.ReadBlock(reply, count, ReplyTimeoutMs)) return TSetOutcome::NoAnswer;
    if (reply[0] == '~' && reply[3] == 'D') return TSetOutcome::NoAnswer;
  }
  return IsAccepted(reply) ? TSetOutcome::Accepted : TSetOutcome::Refused;
}
