#include "sim_fixture.h"

#include <cstring>
#include <string>

namespace {

using std::chrono::milliseconds;

// The simulator's device opened raw, without the link's settle wait.
class TRawLine {
public:
  explicit TRawLine(const TUpsSimulator& sim) {
    EXPECT_TRUE(FPort.Open(sim.DevicePath()));
    EXPECT_TRUE(FPort.ApplyLineSettings({.Baud = 2400}));
    FPort.SetTimeouts({.ReadIntervalMs = 50, .ReadTotalConstantMs = 1000});
  }
  void Send(const std::vector<unsigned char>& bytes) {
    std::size_t written = 0;
    EXPECT_TRUE(FPort.Write(bytes.data(), bytes.size(), written));
  }
  // Up to count bytes, ending 50 ms after the last one or 1 s after the call.
  std::vector<unsigned char> Receive(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t received = 0;
    FPort.Read(bytes.data(), count, received);
    bytes.resize(received);
    return bytes;
  }

private:
  Serial::TPort FPort;
};

struct TSampleCase {
  const char* Name;
  std::vector<unsigned char> Sent;
  unsigned SentBaud;
  std::vector<unsigned char> Expected;
};

const TSampleCase SampleCases[] = {
    {"SameRateIsUnchanged", Bytes("~00D00400E6"), 2400, Bytes("~00D00400E6")},
    {"SameRateKeepsEveryBitPattern",
     {0x00, 0xFF, 0x55, 0xAA, 0x01, 0x80},
     2400,
     {0x00, 0xFF, 0x55, 0xAA, 0x01, 0x80}},
    // At half the rate every sent bit lasts two read bits. "~" (0111 1110) reads first as the
    // start bit, d0 twice, then d1 to d3 twice: 1111 1000; the fall to d7 starts a second
    // frame that reads d7 once, then the stop bit and the idle line: 1111 1110.
    {"HalfRateDoublesBits", Bytes("~"), 1200, {0xF8, 0xFE}},
    // Four times the rate: a reply of 11 bytes spans less than three read frames.
    {"FourTimesTheRateIsShortGarbage", Bytes("~00D00400E6"), 9600, {0x08, 0x21, 0xF0}},
    {"NothingSentNothingRead", {}, 9600, {}},
};

class SimSampling : public testing::TestWithParam<TSampleCase> {};

TEST_P(SimSampling, ReadsWhatAPortAtAnotherRateSees) {
  const TSampleCase& c = GetParam();
  EXPECT_EQ(HexBytes(SampledAtRate(c.Sent, c.SentBaud, 2400)), HexBytes(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(Sim, SimSampling, testing::ValuesIn(SampleCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(SimFaults, EchoReturnsEveryByteAndAnswersNothing) {
  TSimPort ups({.Dialect = upPar, .Fault = TSimFault::Echo});
  TRawLine line(ups.Sim());
  const std::vector<unsigned char> query = FrameBytes(QueryFrame(upPar));
  std::vector<unsigned char> sent = Bytes("xyz");
  sent.push_back(0);
  sent.insert(sent.end(), query.begin(), query.end());
  line.Send(sent);
  EXPECT_EQ(HexBytes(line.Receive(64)), HexBytes(sent)) << "an echo returns exactly what came";
  ASSERT_TRUE(ups.Sim().WaitForFrames(1, milliseconds(1000)));
  EXPECT_EQ(HexBytes(ups.Sim().FramesReceived()[0]), HexBytes(query));
  EXPECT_EQ(HexBytes(line.Receive(64)), "") << "the query was answered besides the echo";
}

TEST(SimFaults, BaudAnswersWithTheReplySampledAtTheWrongRate) {
  TSimPort ups({.Dialect = upPar, .Voltage = 230, .Fault = TSimFault::Baud});
  TRawLine line(ups.Sim());
  line.Send(FrameBytes(QueryFrame(upPar)));
  EXPECT_EQ(HexBytes(line.Receive(64)), HexBytes(SampledAtRate(Bytes("~00D00400E6"), 9600, 2400)));
  line.Send(FrameBytes(QueryFrame(upHex)));
  EXPECT_EQ(HexBytes(line.Receive(64)), "") << "another dialect's query was answered";
}

TEST(SimFaults, ChatterSendsItsLineEvery300MsAndAnswersNothing) {
  TSimPort ups({.Dialect = upPar, .Fault = TSimFault::Chatter});
  TRawLine line(ups.Sim());
  line.Send(FrameBytes(QueryFrame(upPar)));
  const std::string chatter = HexBytes(Bytes(ChatterLine));
  std::vector<long long> arrivals;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HexBytes(line.Receive(std::strlen(ChatterLine))), chatter) << "line " << i;
    arrivals.push_back(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GT(arrivals[i] - arrivals[i - 1], 250) << "line " << i;
    EXPECT_LT(arrivals[i] - arrivals[i - 1], 450) << "line " << i;
  }
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 1u);
}

} // namespace
