/*
 * Tests the line trace. TraceLines and TraceComment are checked as text on their own, and
 * TLineTrace is checked as a port tap on a PAR query to a simulated UPS. TracedQuery puts the
 * trace and a TStreamProbe on the same temporary stream, with the trace added first. The probe
 * notes the stream's end position at each write and read, so the test can show that nothing
 * reached the stream while the exchange waited on the line. ParseTrace turns the text back into
 * entries, which are then compared by their bytes and times.
 */
#include "line_trace.h"

#include "exchange.h"
#include "ricomm.h"
#include "sim_fixture.h"
#include "trace_fixture.h"

#include <cstdio>

namespace {

struct TLinesCase {
  const char* Name;
  double Ms;
  const char* Direction;
  std::vector<unsigned char> Bytes;
  std::string Expected;
};

// Cycles A to Z, so 40 letters give A–Z and then A–N.
std::vector<unsigned char> Letters(std::size_t count) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < count; ++i)
    bytes.push_back((unsigned char)('A' + i % 26));
  return bytes;
}

// Each time is rounded to one decimal and right-aligned in nine columns, so 1052.26 shows as "
// 1052.3". Bytes outside the printable range show as '.'. In the 40-byte case, 32 bytes fill one
// line and the other 8 go on a second line with the same time.
const TLinesCase LinesCases[] = {
    {"Frame", 1052.26, "tx", Bytes("~00P003SOV"),
     "   1052.3 tx   7E 30 30 50 30 30 33 53 4F 56  |~00P003SOV|\n"},
    {"NonPrintableAsDots",
     0,
     "rx",
     {0x7E, 0x00, 0x03, 0xAC, 0x7F, 0x20, 0x0A},
     "      0.0 rx   7E 00 03 AC 7F 20 0A  |~.... .|\n"},
    {"NoBytes", 1, "drop", {}, "      1.0 drop  ||\n"},
    {"LongRunWrapsWithItsTime", 7.5, "rx", Letters(40),
     "      7.5 rx   41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A "
     "41 42 43 44 45 46  |ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF|\n"
     "      7.5 rx   47 48 49 4A 4B 4C 4D 4E  |GHIJKLMN|\n"},
};

class TraceFormat : public testing::TestWithParam<TLinesCase> {};

TEST_P(TraceFormat, OneLineForEachRunOfBytes) {
  const TLinesCase& c = GetParam();
  EXPECT_EQ(TraceLines(c.Ms, c.Direction, c.Bytes.data(), c.Bytes.size()), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceFormat, testing::ValuesIn(LinesCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(TraceFormat, CommentsMakeTheirTextPrintable) {
  // The escape byte and the newline each become '.'.
  const std::string comment = TraceComment("/dev/tty\x1b[2J\n opened");
  EXPECT_EQ(comment.rfind("# /dev/tty.[2J. opened at ", 0), 0u) << comment;
  // Only the length is compared, because the time of day varies; the sample time has twelve
  // characters.
  EXPECT_EQ(comment.size(), std::string("# /dev/tty.[2J. opened at 12:34:56.789\n").size());
}

// Notes how much of the trace had reached its stream at every write and read.
class TStreamProbe : public Serial::TPortTap {
public:
  explicit TStreamProbe(std::FILE* stream) : FStream(stream) {}
  void Written(const unsigned char*, std::size_t) override { Note(); }
  void Received(const unsigned char*, std::size_t) override { Note(); }
  std::vector<long> Sizes;

private:
  void Note() {
    // Moves to the end first, so that ftell gives the size of the trace so far.
    if (std::fseek(FStream, 0, SEEK_END) != 0) ADD_FAILURE() << "the trace stream cannot seek";
    Sizes.push_back(std::ftell(FStream));
  }
  std::FILE* FStream;
};

std::string StreamText(std::FILE* stream) {
  std::string text;
  // The trace left the position at its end, so reading starts over from the beginning.
  std::rewind(stream);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    text.append(buffer, got);
  return text;
}

// One PAR query on a traced link; gives the trace.
std::string TracedQuery(const TSimConfig& config,
                        std::vector<long>* sizesDuringExchange = nullptr) {
  TSimPort ups(config);
  std::FILE* stream = std::tmpfile();
  TLineTrace trace(stream);
  TStreamProbe probe(stream);
  TRIComm link;
  link.Handle.AddTap(&trace);
  link.Handle.AddTap(&probe);
  EXPECT_TRUE(link.OpenPort(ups.Port(), 2400));
  EXPECT_TRUE(RunQuery(link, upPar));
  // Taken before the close, so these are only the probe's notes from the query's writes and reads.
  if (sizesDuringExchange) *sizesDuringExchange = probe.Sizes;
  link.ClosePort();
  link.Handle.RemoveTap(&probe);
  link.Handle.RemoveTap(&trace);
  // Read only once the link is closed and both taps are removed.
  std::string text = StreamText(stream);
  std::fclose(stream);
  return text;
}

const std::string ParQuery = "tx " + HexBytes(FrameBytes(QueryFrame(upPar)));

TEST(LineTrace, AReplyInOneWriteIsOneLineAndNothingIsWrittenDuringTheExchange) {
  std::vector<long> sizes;
  // A PAR reply of 230 is the eleven bytes "~00D00400E6".
  const std::string text = TracedQuery({.Dialect = upPar, .Voltage = 230}, &sizes);
  EXPECT_EQ(text.rfind("# ", 0), 0u) << text;
  EXPECT_NE(text.find(" opened at "), std::string::npos) << text;
  const auto entries = ParseTrace(text);
  EXPECT_EQ(TraceBytes(entries),
            (std::vector<std::string>{ParQuery, "rx " + HexBytes(Bytes("~00D00400E6"))}))
      << text;
  ASSERT_EQ(entries.size(), 2u);
  // Counted from the opening: the settle wait and the input flush come first.
  EXPECT_GT(entries[0].Ms, 1040) << text;
  EXPECT_LT(entries[0].Ms, 1500) << text;
  EXPECT_GE(entries[1].Ms, entries[0].Ms);
  ASSERT_FALSE(sizes.empty());
  // A size of zero means the trace held its lines back until the close.
  for (long size : sizes)
    EXPECT_EQ(size, 0) << "the trace was written out while the exchange waited on the line";
}

TEST(LineTrace, AReplyInPiecesShowsAsItCame) {
  // The 11-byte reply arrives as 3 bytes, then 4, then the remaining 4, with 100 ms between
  // pieces, so it gives three rx lines.
  const std::string text = TracedQuery({.Dialect = upPar,
                                        .Voltage = 230,
                                        .Fault = TSimFault::Split,
                                        .SplitSizes = {3, 4},
                                        .SplitGapMs = 100});
  const auto entries = ParseTrace(text);
  EXPECT_EQ(TraceBytes(entries),
            (std::vector<std::string>{ParQuery, "rx 7E 30 30", "rx 44 30 30 34", "rx 30 30 45 36"}))
      << text;
  // Starts at 2 so that only the gaps between rx pieces are checked, and each must lie around the
  // 100 ms gap.
  for (std::size_t i = 2; i < entries.size(); ++i) {
    EXPECT_GT(entries[i].Ms - entries[i - 1].Ms, 90) << text;
    EXPECT_LT(entries[i].Ms - entries[i - 1].Ms, 300) << text;
  }
}

} // namespace
