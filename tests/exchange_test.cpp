/*
 * Runs RunQuery and RunSet over a TRIComm link opened at 2400 on a simulated UPS port, with one
 * table case per dialect, fault or set mode. Each case builds a TSimPort from its TSimConfig, runs
 * one exchange, then checks the decoded outcome and the bytes the simulator received, compared as
 * hex text through HexBytes. The set cases and the bad-header test time the exchange with
 * ElapsedMs, which tells an answer that ends the wait from a deadline waited out.
 */
#include "exchange.h"
#include "ricomm.h"
#include "sim_fixture.h"

namespace {

// One query case: how the simulator behaves, the dialect whose query is sent, and what a
// successful reply must decode to; Voltage and Offers are checked only when Succeeds is true.
struct TQueryCase {
  const char* Name;
  TSimConfig Config;
  int Protocol; // the query sent
  bool Succeeds;
  std::optional<unsigned> Voltage;
  std::vector<std::string> Offers;
};

// SovEmptyBody succeeds with no offers, so an empty Sov body counts as a valid reply;
// OtherDialectStaysSilent sends a Par query to a Hex simulator and expects no result.
const TQueryCase QueryCases[] = {
    {"Par230", {.Dialect = upPar, .Voltage = 230}, upPar, true, 230, {}},
    {"Hex220", {.Dialect = upHex, .Voltage = 220}, upHex, true, 220, {}},
    {"Sov", {.Dialect = upSov, .Offers = "x;208;220;230"}, upSov, true, {}, {"208", "220", "230"}},
    {"SovEmptyBody", {.Dialect = upSov, .Offers = ""}, upSov, true, {}, {}},
    {"SplitReply",
     {.Dialect = upPar,
      .Voltage = 120,
      .Fault = TSimFault::Split,
      .SplitSizes = {3, 4, 2},
      .SplitGapMs = 300},
     upPar,
     true,
     120,
     {}},
    {"OtherDialectStaysSilent", {.Dialect = upHex}, upPar, false, {}, {}},
    {"BadStart", {.Fault = TSimFault::BadStart}, upPar, false, {}, {}},
    {"BadType", {.Fault = TSimFault::BadType}, upPar, false, {}, {}},
    {"Length120", {.Fault = TSimFault::Length120}, upPar, false, {}, {}},
    {"ShortBody", {.Fault = TSimFault::ShortBody}, upPar, false, {}, {}},
    {"Noise", {.Fault = TSimFault::Noise}, upPar, false, {}, {}},
    // Bodies another dialect's late answer would bring: refused, not decoded.
    {"HexGivenParBody", {.Dialect = upHex, .QueryBody = "00E6"}, upHex, false, {}, {}},
    {"ParGivenSovBody", {.Dialect = upPar, .QueryBody = "x;220;230"}, upPar, false, {}, {}},
    {"SovGivenHexBody",
     {.Dialect = upSov, .QueryBody = std::string("\0\xE6", 2)},
     upSov,
     false,
     {},
     {}},
};

class QueryExchange : public testing::TestWithParam<TQueryCase> {};

TEST_P(QueryExchange, SendsTheQueryAndChecksTheReply) {
  const TQueryCase& c = GetParam();
  TSimPort ups(c.Config);
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  auto result = RunQuery(link, c.Protocol);
  ASSERT_EQ(result.has_value(), c.Succeeds);
  // Every case but Noise must have received exactly one frame, byte for byte the query of the
  // protocol sent.
  if (c.Config.Fault != TSimFault::Noise) {
    auto frames = ups.Sim().FramesReceived();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(HexBytes(frames[0]), HexBytes(FrameBytes(QueryFrame(c.Protocol))));
  }
  if (!result) return;
  EXPECT_EQ(result->Protocol, c.Protocol);
  EXPECT_EQ(result->Voltage, c.Voltage);
  EXPECT_EQ(result->Offers, c.Offers);
}

INSTANTIATE_TEST_SUITE_P(Protocol, QueryExchange, testing::ValuesIn(QueryCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(QueryExchange, BadHeaderReadsNoBody) {
  // After a header announcing 120 bytes nothing more is read: the body stays in the input.
  TSimPort ups({.Fault = TSimFault::Length120});
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  long long ms = ElapsedMs([&] { EXPECT_FALSE(RunQuery(link, upPar)); });
  EXPECT_LT(ms, 800) << "a body deadline of 1000 ms was waited out";
  // Reading the link after the failed query finds the announced body "00E6" still there, which
  // shows RunQuery stopped at the header.
  unsigned char body[8];
  int count = 8;
  ASSERT_TRUE(link.ReadOnce(body, count));
  EXPECT_EQ(std::string(body, body + count), "00E6");
}

struct TSetCase {
  const char* Name;
  TSimConfig Config;
  long long Voltage;
  TSetOutcome Outcome;
  long long MinMs, MaxMs;
};

// MinMs and MaxMs exclude the flush: SovAcceptedLate answers after 200 ms, so it must take 200 to
// 800 ms, and Silent waits the full 1000 ms deadline, so 1000 to 1500 ms.
const TSetCase SetCases[] = {
    // An answer ends the wait well before the 1000 ms deadline; silence waits all of it.
    {"ParAccepted", {.Dialect = upPar}, 220, TSetOutcome::Accepted, 0, 600},
    {"HexAccepted", {.Dialect = upHex}, 127, TSetOutcome::Accepted, 0, 600},
    {"SovAcceptedLate",
     {.Dialect = upSov, .ReplyDelayMs = 200},
     220,
     TSetOutcome::Accepted,
     200,
     800},
    {"Refused",
     {.Dialect = upPar, .SetMode = TSimSetMode::Refuse},
     230,
     TSetOutcome::Refused,
     0,
     600},
    {"Silent",
     {.Dialect = upPar, .SetMode = TSimSetMode::Silent},
     230,
     TSetOutcome::NoAnswer,
     1000,
     1500},
};

class SetExchange : public testing::TestWithParam<TSetCase> {};

TEST_P(SetExchange, ReportsTheOutcome) {
  const TSetCase& c = GetParam();
  TSimPort ups(c.Config);
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  // The frame is dereferenced unchecked because every voltage in SetCases fits its dialect.
  TFrame frame = *SetFrame(c.Config.Dialect, c.Voltage);
  TSetOutcome outcome{};
  long long ms = ElapsedMs([&] { outcome = RunSet(link, frame); });
  EXPECT_EQ(int(outcome), int(c.Outcome));
  // The input flush before the frame takes 50 ms; a few ms less may show as the clock ticks.
  EXPECT_GE(ms, c.MinMs + 45);
  // For Silent, the measured time must lie between 1045 and 1550 ms.
  EXPECT_LE(ms, c.MaxMs + 50);
  auto frames = ups.Sim().FramesReceived();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(HexBytes(frames[0]), HexBytes(FrameBytes(frame)));
}

INSTANTIATE_TEST_SUITE_P(Protocol, SetExchange, testing::ValuesIn(SetCases),
                         [](auto& I) { return std::string(I.param.Name); });

} // namespace
