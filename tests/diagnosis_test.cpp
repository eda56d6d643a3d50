#include "diagnosis.h"

#include "ricomm.h"
#include "sim_fixture.h"

#include <optional>
#include <string>

namespace {

struct TDiagnosisCase {
  const char* Name;
  TSimConfig Config;
  std::optional<TDiagnosisKind> Kind; // nothing: the UPS is found, and there is no diagnosis
  std::vector<std::string> Says;      // key words of the message
  int Query;                          // the query the finding is about, -1 none
};

const TDiagnosisCase DiagnosisCases[] = {
    {"Silent", {.Fault = TSimFault::Silent}, TDiagnosisKind::Silent, {SilentLineMessage}, -1},
    {"HangUp", {.Fault = TSimFault::HangUp}, TDiagnosisKind::Silent, {"No byte came back"}, -1},
    {"Echo", {.Fault = TSimFault::Echo}, TDiagnosisKind::Echo, {EchoLineMessage}, 0},
    {"Baud",
     {.Fault = TSimFault::Baud},
     TDiagnosisKind::Noise,
     {"6 bytes came back over the 6 queries", "08 21 F0", "another baud rate"},
     -1},
    {"Noise", {.Fault = TSimFault::Noise}, TDiagnosisKind::Noise, {"another baud rate"}, -1},
    {"Chatter",
     {.Fault = TSimFault::Chatter},
     TDiagnosisKind::Noise,
     {"never a reply header", "(\"STATUS OK 24.5C \")", "not this kind of UPS"},
     -1},
    {"BadStart",
     {.Fault = TSimFault::BadStart},
     TDiagnosisKind::Noise,
     {"21 30 30 44 30 30 34", "not this kind of UPS"},
     -1},
    {"BadType",
     {.Fault = TSimFault::BadType},
     TDiagnosisKind::BadHeader,
     {"The PAR query (pass 1)", "(\"~00X004\")", "reply type \"X\""},
     1},
    {"Length120",
     {.Fault = TSimFault::Length120},
     TDiagnosisKind::BadHeader,
     {"(\"~00D120\")", "announces 120 body bytes"},
     1},
    {"ShortBody",
     {.Fault = TSimFault::ShortBody},
     TDiagnosisKind::ShortBody,
     {"The PAR query (pass 1)", "announces 4 body bytes, but only 2 came", "30 30"},
     1},
    {"SplitReplyIsFound", {.Fault = TSimFault::Split}, std::nullopt, {}, -1},
};

class DetectionDiagnosis : public testing::TestWithParam<TDiagnosisCase> {};

TEST_P(DetectionDiagnosis, SaysWhatTheLineSaid) {
  const TDiagnosisCase& c = GetParam();
  TSimPort ups(c.Config);
  TRIComm link;
  ASSERT_TRUE(link.OpenPort(ups.Port(), 2400));
  std::optional<TDiagnosis> diagnosis = TDiagnosis{}; // must be reset on success
  const auto reply = DetectUpsAndDiagnose(link, {}, diagnosis);
  link.ClosePort();
  ASSERT_EQ(reply.has_value(), !c.Kind.has_value());
  ASSERT_EQ(diagnosis.has_value(), c.Kind.has_value());
  if (!diagnosis) return;
  EXPECT_STREQ(DiagnosisKindName(diagnosis->Kind), DiagnosisKindName(*c.Kind))
      << diagnosis->Message;
  for (const std::string& words : c.Says)
    EXPECT_NE(diagnosis->Message.find(words), std::string::npos)
        << "lacks " << words << ": " << diagnosis->Message;
  EXPECT_EQ(diagnosis->Message.find('\n'), std::string::npos) << "not one line";
  for (char ch : diagnosis->Message)
    EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a byte of the line reached the message as it is";
  EXPECT_EQ(diagnosis->Query, c.Query);

  // Six queries, in the detection's order, each with the frame it sent; after a hang-up the
  // device takes no more frames, and only the first was written.
  ASSERT_EQ(diagnosis->Queries.size(), c.Config.Fault == TSimFault::HangUp ? 1u : 6u);
  for (std::size_t i = 0; i < diagnosis->Queries.size(); ++i) {
    const TQueryTrace& query = diagnosis->Queries[i];
    EXPECT_EQ(query.Protocol, DetectionOrder[i % 3]) << i;
    EXPECT_EQ(query.Pass, int(i / 3) + 1) << i;
    EXPECT_EQ(HexBytes(query.Sent), HexBytes(FrameBytes(QueryFrame(query.Protocol)))) << i;
  }
  if (c.Config.Fault == TSimFault::Echo) {
    EXPECT_EQ(HexBytes(diagnosis->Evidence), HexBytes(FrameBytes(QueryFrame(upSov))));
  }
}

INSTANTIATE_TEST_SUITE_P(Selection, DetectionDiagnosis, testing::ValuesIn(DiagnosisCases),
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

// What a recorder makes of the events of a port, without a line.
TEST(DetectionDiagnosis, RecorderSplitsReplyFromLateBytes) {
  TDetectionRecorder recorder;
  const auto early = Bytes("xy"), frame = Bytes("~00P003SOV"), header = Bytes("~00D0"),
             rest = Bytes("04"), late = Bytes("00E6");
  recorder.Received(early.data(), early.size()); // before any query
  recorder.Written(frame.data(), 4);             // one frame in two parts
  recorder.Written(frame.data() + 4, frame.size() - 4);
  recorder.Received(header.data(), header.size());
  recorder.Received(rest.data(), rest.size());
  recorder.ExchangeEnded();
  recorder.Received(late.data(), late.size());
  recorder.Written(frame.data(), frame.size());
  ASSERT_EQ(recorder.Queries().size(), 2u);
  EXPECT_EQ(HexBytes(recorder.Before()), HexBytes(early));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Sent), HexBytes(frame));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Reply), HexBytes(Bytes("~00D004")));
  EXPECT_EQ(HexBytes(recorder.Queries()[0].Late), HexBytes(late));
  EXPECT_TRUE(recorder.Queries()[1].Reply.empty());
}

TEST(DetectionDiagnosis, AReplyThatCameTooLateIsAShortBody) {
  // A late reply lands on a later query in a real detection, so the record is made here.
  std::vector<TQueryTrace> queries(6);
  for (std::size_t i = 0; i < queries.size(); ++i)
    queries[i].Sent = FrameBytes(QueryFrame(DetectionOrder[i % 3]));
  queries[4].Reply = Bytes("~00");
  queries[4].Late = Bytes("D00400E6");
  const TDiagnosis diagnosis = Diagnose(queries, {});
  EXPECT_EQ(diagnosis.Kind, TDiagnosisKind::ShortBody);
  EXPECT_EQ(diagnosis.Query, 4);
  EXPECT_NE(diagnosis.Message.find("The PAR query (pass 2) got the header 7E 30 30 44 30 30 34"),
            std::string::npos)
      << diagnosis.Message;
  EXPECT_NE(diagnosis.Message.find("only after its 1000 ms deadline; 3 bytes came in time"),
            std::string::npos)
      << diagnosis.Message;
  EXPECT_EQ(diagnosis.BytesReceived, 11u);
}

} // namespace
