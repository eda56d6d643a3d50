#include "diagnosis.h"

#include "ricomm.h"
#include "sim_fixture.h"

#include <optional>
#include <string>

namespace {

using TBytes = std::vector<unsigned char>;

// What came back on one query of a detection.
struct TBack {
  std::size_t Query; // its place in the detection, from 0
  TBytes Reply;
  TBytes Late = {};
};

// The record of a detection of count queries in the detection's order, each with the frame it
// sent, and with what came back on those in back; nothing came back on the others.
std::vector<TQueryTrace> Detection(std::vector<TBack> back, std::size_t count = 6) {
  std::vector<TQueryTrace> queries(count);
  for (std::size_t i = 0; i < count; ++i) {
    queries[i].Pass = int(i / 3) + 1;
    queries[i].Protocol = DetectionOrder[i % 3];
    queries[i].Sent = FrameBytes(QueryFrame(queries[i].Protocol));
  }
  for (TBack& b : back) {
    queries[b.Query].Reply = std::move(b.Reply);
    queries[b.Query].Late = std::move(b.Late);
  }
  return queries;
}

// The same reply, and late bytes, on both PAR queries of a detection (the 2nd and the 5th).
std::vector<TBack> OnParQueries(const char* reply, const char* late = "") {
  return {{1, Bytes(reply), Bytes(late)}, {4, Bytes(reply), Bytes(late)}};
}

// A detection on a line that returns what is sent: each exchange reads the first 7 bytes of its
// own frame as a header, the flush before the next frame takes the rest, and nothing reads
// after the last exchange.
std::vector<TQueryTrace> Echoed() {
  std::vector<TQueryTrace> queries = Detection({});
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const TBytes& sent = queries[i].Sent;
    queries[i].Reply.assign(sent.begin(), sent.begin() + ReplyHeaderLength);
    if (i + 1 < queries.size())
      queries[i].Late.assign(sent.begin() + ReplyHeaderLength, sent.end());
  }
  return queries;
}

// A device of another kind that answers nothing and sends a status line of its own every
// 300 ms: each exchange reads the first 7 bytes of a line, the flush before the next frame the
// rest.
std::vector<TQueryTrace> Chattered() {
  const char* line = "STATUS OK 24.5C 13.6V\r\n";
  std::vector<TQueryTrace> queries = Detection({});
  for (std::size_t i = 0; i < queries.size(); ++i) {
    queries[i].Reply = Bytes("STATUS ");
    if (i + 1 < queries.size()) queries[i].Late = Bytes(line + 7);
  }
  return queries;
}

// A detection as the line recorded it, and the diagnosis it must give.
struct TRecordCase {
  const char* Name;
  TBytes Before; // what came before the first query
  std::vector<TQueryTrace> Queries;
  TDiagnosisKind Kind;
  std::string Message;
  int Query;            // the query the finding is about, -1 none
  std::string Evidence; // in hex
  std::size_t BytesReceived;
};

const TRecordCase SilentCase = {
    "Silent", {}, Detection({}), TDiagnosisKind::Silent, SilentLineMessage, -1, "", 0};

// After a hang-up the device takes no more frames: only the first was written.
const TRecordCase HangUpCase = {
    "HangUp", {}, Detection({}, 1), TDiagnosisKind::Silent, SilentLineMessage, -1, "", 0};

const TRecordCase EchoCase = {
    "Echo", {}, Echoed(), TDiagnosisKind::Echo, EchoLineMessage, 0, "7E 30 30 50 30 30 33 53 4F 56",
    68};

const TRecordCase RecordCases[] = {
    SilentCase,
    HangUpCase,
    EchoCase,
    // A UPS at 9600 baud, as a 2400-baud port reads its reply.
    {"Baud",
     {},
     Detection({{1, {0x08, 0x21, 0xF0}}, {4, {0x08, 0x21, 0xF0}}}),
     TDiagnosisKind::Noise,
     "6 bytes came back over the 6 queries, never a reply header; the first: 08 21 F0 08 21 F0 "
     "(\".!..!.\"). 4 of them are not text: a UPS at another baud rate, or a cable without the "
     "right wiring, gives such bytes.",
     -1,
     "08 21 F0 08 21 F0",
     6},
    // Binary noise from before the first query on; a "~" without length digits is no header.
    {"Noise",
     {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFE},
     Detection({{0, {0x00, 0xFF, 0xE0, 0x00, 0xF8, 0xFF, 0x00}, {0xFF, 0x00, 0x1C}},
                {3, {'~', 0xFF, 0x00, 0x00, '~', '0', 0xFF}}}),
     TDiagnosisKind::Noise,
     "25 bytes came back over the 6 queries, never a reply header; the first: FF 00 FF FF 00 00 "
     "80 FE 00 FF E0 00 F8 FF 00 FF ... (\"................\"). 22 of them are not text, with "
     "runs of 0x00 and 0xFF: a UPS at another baud rate, or a cable without the right wiring, "
     "gives such bytes.",
     -1,
     "FF 00 FF FF 00 00 80 FE 00 FF E0 00 F8 FF 00 FF",
     25},
    // Just as many as a message quotes: all of them, and no "..." after them.
    {"SixteenBytes", TBytes(16, 0xFF), Detection({}), TDiagnosisKind::Noise,
     "16 bytes came back over the 6 queries, never a reply header; the first: FF FF FF FF FF FF "
     "FF FF FF FF FF FF FF FF FF FF (\"................\"). None of them is text, with runs of "
     "0xFF: a UPS at another baud rate, or a cable without the right wiring, gives such bytes.",
     -1, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", 16},
    {"OneByte",
     {},
     Detection({{0, {0x00}}}),
     TDiagnosisKind::Noise,
     "1 byte came back over the 6 queries, never a reply header; the first: 00 (\".\"). It is not "
     "text: a UPS at another baud rate, or a cable without the right wiring, gives such bytes.",
     -1,
     "00",
     1},
    // Each wording of bytes that are not text: all of them without runs, one of them, and runs
    // of 0x00 alone.
    {"NoneWithoutRuns",
     {0x80, 0x81},
     Detection({}),
     TDiagnosisKind::Noise,
     "2 bytes came back over the 6 queries, never a reply header; the first: 80 81 (\"..\"). "
     "None of them is text: a UPS at another baud rate, or a cable without the right wiring, "
     "gives such bytes.",
     -1,
     "80 81",
     2},
    {"OneOfThem",
     {'A', 0x00, 'B'},
     Detection({}),
     TDiagnosisKind::Noise,
     "3 bytes came back over the 6 queries, never a reply header; the first: 41 00 42 (\"A.B\"). "
     "1 of them is not text: a UPS at another baud rate, or a cable without the right wiring, "
     "gives such bytes.",
     -1,
     "41 00 42",
     3},
    {"RunsOfZeros",
     {'A', 0x00, 0x00},
     Detection({}),
     TDiagnosisKind::Noise,
     "3 bytes came back over the 6 queries, never a reply header; the first: 41 00 00 (\"A..\"). "
     "2 of them are not text, with runs of 0x00: a UPS at another baud rate, or a cable without "
     "the right wiring, gives such bytes.",
     -1,
     "41 00 00",
     3},
    {"Chatter",
     Bytes("STATUS OK 24.5C 13.6V\r\nSTATUS OK 24.5C 13.6V\r\nSTATUS OK 24.5C 13.6V\r\n"),
     Chattered(), TDiagnosisKind::Noise,
     "191 bytes came back over the 6 queries, never a reply header; the first: 53 54 41 54 55 53 "
     "20 4F 4B 20 32 34 2E 35 43 20 ... (\"STATUS OK 24.5C \"). Printable text like this suggests "
     "a device that is not this kind of UPS.",
     -1, "53 54 41 54 55 53 20 4F 4B 20 32 34 2E 35 43 20", 191},
    {"BadStart",
     {},
     Detection(OnParQueries("!00D004", "00E6")),
     TDiagnosisKind::Noise,
     "22 bytes came back over the 6 queries, never a reply header; the first: 21 30 30 44 30 30 "
     "34 30 30 45 36 21 30 30 44 30 ... (\"!00D00400E6!00D0\"). Printable text like this "
     "suggests a device that is not this kind of UPS.",
     -1,
     "21 30 30 44 30 30 34 30 30 45 36 21 30 30 44 30",
     22},
    {"BadType",
     {},
     Detection(OnParQueries("~00X004", "00E6")),
     TDiagnosisKind::BadHeader,
     "The PAR query (pass 1) got the header 7E 30 30 58 30 30 34 (\"~00X004\"), which has the "
     "reply type \"X\" where a reply carries \"D\". A device of a like kind answers, but not as "
     "this UPS does.",
     1,
     "7E 30 30 58 30 30 34",
     22},
    {"Length120",
     {},
     Detection(OnParQueries("~00D120", "00E6")),
     TDiagnosisKind::BadHeader,
     "The PAR query (pass 1) got the header 7E 30 30 44 31 32 30 (\"~00D120\"), which announces "
     "120 body bytes, more than the 119 a reply may carry. A device of a like kind answers, but "
     "not as this UPS does.",
     1,
     "7E 30 30 44 31 32 30",
     22},
    // Only the SOV query came back as it was sent; its frame reads as a header of type "P".
    {"EchoOfOneQueryOnly",
     {},
     Detection({{0, Bytes("~00P003"), Bytes("SOV")}}),
     TDiagnosisKind::BadHeader,
     "The SOV query (pass 1) got the header 7E 30 30 50 30 30 33 (\"~00P003\"), which has the "
     "reply type \"P\" where a reply carries \"D\". A device of a like kind answers, but not as "
     "this UPS does.",
     0,
     "7E 30 30 50 30 30 33",
     10},
    {"ShortBody",
     {},
     Detection(OnParQueries("~00D00400")),
     TDiagnosisKind::ShortBody,
     "The PAR query (pass 1) got the header 7E 30 30 44 30 30 34 (\"~00D004\"), which announces 4 "
     "body bytes, but only 2 came within 1000 ms: 30 30 (\"00\").",
     1,
     "7E 30 30 44 30 30 34 30 30",
     18},
    {"HeaderWithoutBody",
     {},
     Detection({{2, Bytes("~00D002")}}),
     TDiagnosisKind::ShortBody,
     "The HEX query (pass 1) got the header 7E 30 30 44 30 30 32 (\"~00D002\"), which announces 2 "
     "body bytes, but only 0 came within 1000 ms.",
     2,
     "7E 30 30 44 30 30 32",
     7},
    {"BodyTooShortForAVoltage",
     {},
     Detection({{4, Bytes("~00D00200")}}),
     TDiagnosisKind::ShortBody,
     "The PAR query (pass 2) got the header 7E 30 30 44 30 30 32 (\"~00D002\") and the body 30 30 "
     "(\"00\"), too short to carry a voltage.",
     4,
     "7E 30 30 44 30 30 32 30 30",
     9},
    {"EmptyBody",
     {},
     Detection({{1, Bytes("~00D000")}}),
     TDiagnosisKind::ShortBody,
     "The PAR query (pass 1) got the header 7E 30 30 44 30 30 30 (\"~00D000\") and the body of no "
     "bytes, too short to carry a voltage.",
     1,
     "7E 30 30 44 30 30 30",
     7},
    // A late reply lands on a later query in a real detection, so the record is made here.
    {"Late",
     {},
     Detection({{4, Bytes("~00"), Bytes("D00400E6")}}),
     TDiagnosisKind::ShortBody,
     "The PAR query (pass 2) got the header 7E 30 30 44 30 30 34 (\"~00D004\") only after its "
     "1000 ms deadline; 3 bytes came in time. The UPS answers too slowly, or the line delays it.",
     4,
     "7E 30 30 44 30 30 34 30 30 45 36",
     11},
    // A short body on a later query is found before a bad header on an earlier one.
    {"ShortBodyBeforeBadHeader",
     {},
     Detection({{1, Bytes("~00X004"), Bytes("00E6")}, {4, Bytes("~00D00400")}}),
     TDiagnosisKind::ShortBody,
     "The PAR query (pass 2) got the header 7E 30 30 44 30 30 34 (\"~00D004\"), which announces 4 "
     "body bytes, but only 2 came within 1000 ms: 30 30 (\"00\").",
     4,
     "7E 30 30 44 30 30 34 30 30",
     20},
};

// Checks a diagnosis against its case: the finding and its words, and every query with the
// dialect and pass its frame tells and the bytes the case recorded.
void ExpectDiagnosis(const TDiagnosis& diagnosis, const TRecordCase& c) {
  EXPECT_STREQ(DiagnosisKindName(diagnosis.Kind), DiagnosisKindName(c.Kind)) << diagnosis.Message;
  EXPECT_EQ(diagnosis.Message, c.Message);
  EXPECT_EQ(diagnosis.Message.find('\n'), std::string::npos) << "not one line";
  for (char ch : diagnosis.Message)
    EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a byte of the line reached the message as it is";
  EXPECT_EQ(diagnosis.Query, c.Query);
  EXPECT_EQ(HexBytes(diagnosis.Evidence), c.Evidence);
  EXPECT_EQ(diagnosis.BytesReceived, c.BytesReceived);
  EXPECT_EQ(HexBytes(diagnosis.Before), HexBytes(c.Before));

  ASSERT_EQ(diagnosis.Queries.size(), c.Queries.size());
  for (std::size_t i = 0; i < diagnosis.Queries.size(); ++i) {
    const TQueryTrace& query = diagnosis.Queries[i];
    EXPECT_EQ(query.Protocol, DetectionOrder[i % 3]) << i;
    EXPECT_EQ(query.Pass, int(i / 3) + 1) << i;
    EXPECT_EQ(HexBytes(query.Sent), HexBytes(FrameBytes(QueryFrame(query.Protocol)))) << i;
    EXPECT_EQ(HexBytes(query.Reply), HexBytes(c.Queries[i].Reply)) << i;
    EXPECT_EQ(HexBytes(query.Late), HexBytes(c.Queries[i].Late)) << i;
  }
}

class DetectionDiagnosis : public testing::TestWithParam<TRecordCase> {};

TEST_P(DetectionDiagnosis, SaysWhatTheLineSaid) {
  const TRecordCase& c = GetParam();
  ExpectDiagnosis(Diagnose(c.Queries, c.Before), c);
}

INSTANTIATE_TEST_SUITE_P(Selection, DetectionDiagnosis, testing::ValuesIn(RecordCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A detection on the real line: the recorder must make of the port's events the record a case
// holds, and a UPS found leaves no diagnosis.
struct TLineCase {
  const char* Name;
  TSimConfig Config;
  const TRecordCase* Record; // null: the UPS is found
};

const TLineCase LineCases[] = {
    {"Echo", {.Fault = TSimFault::Echo}, &EchoCase},
    {"HangUp", {.Fault = TSimFault::HangUp}, &HangUpCase},
    {"SplitReplyIsFound", {.Fault = TSimFault::Split}, nullptr},
};

class DetectionDiagnosisOnTheLine : public testing::TestWithParam<TLineCase> {};

TEST_P(DetectionDiagnosisOnTheLine, RecordsWhatTheLineCarried) {
  const TLineCase& c = GetParam();
  TSimPort ups(c.Config);
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  std::optional<TDiagnosis> diagnosis = TDiagnosis{}; // must be reset on success
  const auto reply = DetectUpsAndDiagnose(link, {}, diagnosis);
  link.ClosePort();
  ASSERT_EQ(reply.has_value(), c.Record == nullptr);
  ASSERT_EQ(diagnosis.has_value(), c.Record != nullptr);
  if (diagnosis) ExpectDiagnosis(*diagnosis, *c.Record);
}

INSTANTIATE_TEST_SUITE_P(Selection, DetectionDiagnosisOnTheLine, testing::ValuesIn(LineCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(DetectionDiagnosis, RecordingChangesNeitherWhatIsSentNorWhen) {
  // A silent line: the six queries take the same time with the recorder as without it.
  TSimPort ups({.Fault = TSimFault::Silent});
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  long long plain = ElapsedMs([&] { EXPECT_FALSE(DetectUps(link)); });
  const auto plainFrames = SentFrames(ups.Sim());
  ups.Sim().ClearEvents();
  std::optional<TDiagnosis> diagnosis;
  long long recorded = ElapsedMs([&] { EXPECT_FALSE(DetectUpsAndDiagnose(link, {}, diagnosis)); });
  link.ClosePort();
  EXPECT_EQ(SentFrames(ups.Sim()), plainFrames);
  EXPECT_NEAR(double(recorded), double(plain), 60);
}

// What a recorder makes of the events of a port and the starts the detection tells, without a
// line: each query keeps the pass and dialect it was started with, whatever its frame holds.
TEST(DetectionDiagnosis, RecorderSplitsReplyFromLateBytes) {
  TDetectionRecorder recorder;
  const auto early = Bytes("xy"), frame = Bytes("~00P003SOV"), header = Bytes("~00D0"),
             rest = Bytes("04"), late = Bytes("00E6");
  recorder.Received(early.data(), early.size()); // before any query
  recorder.QueryStarts(2, upHex);
  recorder.Written(frame.data(), 4); // one frame in two parts
  recorder.Written(frame.data() + 4, frame.size() - 4);
  recorder.Received(header.data(), header.size());
  recorder.Received(rest.data(), rest.size());
  recorder.ExchangeEnded();
  recorder.Received(late.data(), late.size());
  recorder.QueryStarts(1, upPar);
  recorder.Written(frame.data(), frame.size());
  ASSERT_EQ(recorder.Queries().size(), 2u);
  EXPECT_EQ(recorder.Queries()[0].Pass, 2);
  EXPECT_EQ(recorder.Queries()[0].Protocol, int(upHex));
  EXPECT_EQ(recorder.Queries()[1].Pass, 1);
  EXPECT_EQ(recorder.Queries()[1].Protocol, int(upPar));
  EXPECT_EQ(HexBytes(recorder.Before()), HexBytes(early));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Sent), HexBytes(frame));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Reply), HexBytes(Bytes("~00D004")));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Late), HexBytes(late));
  EXPECT_TRUE(recorder.Queries()[1].Reply.empty());
}

// A flood keeps only the head of each run: a reply, what came late, what came before the first
// query. The rest is counted, and the count reaches the total and the lines shown.
TEST(DetectionDiagnosis, RecorderKeepsTheHeadOfEachRunAndCountsTheRest) {
  TDetectionRecorder recorder;
  const std::vector<unsigned char> chunk(100, 0x55);
  const auto frame = Bytes("~00P003SOV");
  for (int i = 0; i < 3; ++i) // 300 before any query
    recorder.Received(chunk.data(), chunk.size());
  recorder.QueryStarts(1, upSov);
  recorder.Written(frame.data(), frame.size());
  for (int i = 0; i < 100; ++i) // 10000 as the reply
    recorder.Received(chunk.data(), chunk.size());
  recorder.ExchangeEnded();
  recorder.Received(chunk.data(), 50); // late, within what is kept
  ASSERT_EQ(recorder.Queries().size(), 1u);
  const TQueryTrace& query = recorder.Queries()[0];
  EXPECT_EQ(recorder.Before().size(), RecordedBytesKept);
  EXPECT_EQ(recorder.BeforeMore(), 300 - RecordedBytesKept);
  EXPECT_EQ(query.Reply.size(), RecordedBytesKept);
  EXPECT_EQ(query.ReplyMore, 10000 - RecordedBytesKept);
  EXPECT_EQ(query.Late.size(), 50u);
  EXPECT_EQ(query.LateMore, 0u);

  const TDiagnosis diagnosis =
      Diagnose(recorder.Queries(), recorder.Before(), recorder.BeforeMore());
  EXPECT_EQ(diagnosis.BytesReceived, 10350u);
  EXPECT_EQ(diagnosis.BeforeMore, 300 - RecordedBytesKept);
  TDiagnosis aboutTheQuery = diagnosis;
  aboutTheQuery.Query = 0;
  const auto lines = DiagnosisLines(aboutTheQuery);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "  and " + std::to_string(10000 - RecordedBytesKept) + " more bytes");
}

// On a line that never stops sending, each query's record stays at its bound.
TEST(DetectionDiagnosis, FloodingLineKeepsTheRecordSmall) {
  TSimPort ups({.Fault = TSimFault::Noise});
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  std::optional<TDiagnosis> diagnosis;
  ASSERT_FALSE(DetectUpsAndDiagnose(link, {}, diagnosis));
  link.ClosePort();
  ASSERT_TRUE(diagnosis);
  ASSERT_EQ(diagnosis->Queries.size(), 6u);
  std::size_t kept = diagnosis->Before.size(), more = diagnosis->BeforeMore;
  for (const TQueryTrace& query : diagnosis->Queries) {
    EXPECT_LE(query.Reply.size(), RecordedBytesKept);
    EXPECT_LE(query.Late.size(), RecordedBytesKept);
    kept += query.Reply.size() + query.Late.size();
    more += query.ReplyMore + query.LateMore;
  }
  EXPECT_GT(more, 0u) << "the flood never passed what is kept";
  EXPECT_EQ(diagnosis->BytesReceived, kept + more);
}

} // namespace
