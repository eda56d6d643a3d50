#include "messages.h"
#include "served_wait.h"
#include "window_fixture.h"

#include <QTimer>

namespace {

// A window connected to a simulated UPS, with the detection's frames cleared from the record.
class ApplyTest : public WindowTest {
protected:
  TUpsSimulator& Connect(TSimConfig config) {
    TSimPort& ups = Ups(std::move(config));
    Click(Form->Button1);
    EXPECT_TRUE(Form->Connected());
    ups.Sim().ClearEvents();
    return ups.Sim();
  }
  void Choose(const std::string& entry) {
    for (int i = 0; i < Form->CB_Output->Count(); ++i)
      if (Form->CB_Output->Item(i) == entry) return Pick(Form->CB_Output, i);
    ADD_FAILURE() << "no entry " << entry;
  }
};

struct TSendCase {
  const char* Name;
  TSimConfig Config;
  const char* Entry;
  std::vector<unsigned char> Frame;
};

std::vector<unsigned char> HexSet(unsigned char high, unsigned char low, unsigned char sum) {
  std::vector<unsigned char> frame = Bytes("~00S008HEX");
  frame.insert(frame.end(), {0x00, 0x03, high, low, sum});
  return frame;
}

const TSendCase SendCases[] = {
    {"Par230", {.Dialect = upPar, .Voltage = 220}, "230", Bytes("~00S011PAR000300E6")},
    {"Hex127", {.Dialect = upHex, .Voltage = 110}, "127", HexSet(0x00, 0x7F, 0x30)},
    {"Sov220", {.Dialect = upSov, .Offers = "x;208;220"}, "220", Bytes("~00S006SOV220")},
    {"SovOne", {.Dialect = upSov, .Offers = "x;1"}, "1", Bytes("~00S006SOV001")},
};

class ApplySend : public ApplyTest, public testing::WithParamInterface<TSendCase> {};

TEST_P(ApplySend, SendsTheFrameOfTheDialectAndReportsAcceptance) {
  const TSendCase& c = GetParam();
  TUpsSimulator& sim = Connect(c.Config);
  Choose(c.Entry);
  Click(Form->Button2);
  auto frames = sim.FramesReceived();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(HexBytes(frames[0]), HexBytes(c.Frame));
  ExpectOneBox(Messages::Accepted, "Information", Gui::TMsgIcon::Information);
  EXPECT_EQ(Form->Voltage(), unsigned(std::stoi(c.Entry)));
  ExpectConnected();
  EXPECT_EQ(Form->CB_Output->Text(), c.Entry);
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplySend, testing::ValuesIn(SendCases),
                         [](auto& I) { return std::string(I.param.Name); });

struct TRefuseCase {
  const char* Name;
  const char* Offers;
  const char* Entry; // nullptr: nothing selected
  const char* Title;
  const char* Text;
};

const TRefuseCase NotSentCases[] = {
    {"NothingSelected", "x;208;220", nullptr, "Orvanteq", "'' is not a valid integer value."},
    {"NotANumber", "x;abc;220", "abc", "Orvanteq", "'abc' is not a valid integer value."},
    {"NumberWithSpace", "x; 220", " 220", "Orvanteq", "' 220' is not a valid integer value."},
    {"Above999", "x;1000", "1000", "Error", "The UPS cannot be set to this voltage!"},
    {"Negative", "x;-5", "-5", "Error", "The UPS cannot be set to this voltage!"},
};

class ApplyNotSent : public ApplyTest, public testing::WithParamInterface<TRefuseCase> {};

TEST_P(ApplyNotSent, ReportsAndSendsNothing) {
  const TRefuseCase& c = GetParam();
  TUpsSimulator& sim = Connect({.Dialect = upSov, .Offers = c.Offers});
  if (c.Entry) Choose(c.Entry);
  Click(Form->Button2);
  ExpectOneBox(c.Text, c.Title, Gui::TMsgIcon::Error);
  Serial::SleepMs(100); // anything sent would have reached the UPS by now
  EXPECT_EQ(sim.BytesReceived(), 0u) << "something went on the line";
  ExpectConnected();
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplyNotSent, testing::ValuesIn(NotSentCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST_F(ApplyTest, LateAcceptanceIsShownAndTheStateStays) {
  Connect({.Dialect = upPar, .Voltage = 230, .ReplyDelayMs = 200});
  long long ms = ElapsedMs([&] { Click(Form->Button2); });
  EXPECT_NEAR(ms, 250, 60); // 50 ms input flush, 200 ms until the answer
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Box.Title, "Information");
  EXPECT_NE(Boxes[0].Box.Text.find("1. Turn off the UPS.\n2. Remove the input power from the UPS.\n"
                                   "3. Reconnect the input power to the UPS.\n4. Turn the UPS on."),
            std::string::npos);
  ExpectConnected();
}

TEST_F(ApplyTest, RefusalIsReported) {
  Connect({.Dialect = upHex, .Voltage = 230, .SetMode = TSimSetMode::Refuse});
  Click(Form->Button2);
  ExpectOneBox("The UPS does not accept the setting!", "Error", Gui::TMsgIcon::Error);
  ExpectConnected();
}

TEST_F(ApplyTest, SilentUpsIsReportedAndCanBeTriedAgain) {
  TUpsSimulator& sim = Connect({.Dialect = upPar, .Voltage = 230, .SetMode = TSimSetMode::Silent});
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Boxes.clear();
    long long ms = ElapsedMs([&] { Click(Form->Button2); });
    EXPECT_NEAR(ms, 1050, 60) << "attempt " << attempt;
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Box.Text, "Cannot find an UPS,\nplease check the communication line!");
    EXPECT_EQ(Boxes[0].Box.Title, "Error");
    ExpectConnected();
    EXPECT_EQ(sim.FramesReceived().size(), std::size_t(attempt));
  }
}

TEST_F(ApplyTest, ClicksDuringAConfirmationSendNothingMore) {
  TUpsSimulator& sim = Connect({.Dialect = upPar, .Voltage = 230, .SetMode = TSimSetMode::Silent});
  bool duringTheWait = false;
  QTimer::singleShot(500, [&] {
    duringTheWait = Gui::Serving();
    Click(Form->Button2); // would send the frame again
    Click(Form->Button1); // would disconnect
  });
  Click(Form->Button2);
  EXPECT_TRUE(duringTheWait) << "the clicks came after the confirmation";
  QTest::qWait(300); // nothing held back comes later either
  ExpectOneBox(Messages::NoAnswer, "Error", Gui::TMsgIcon::Error);
  EXPECT_EQ(sim.FramesReceived().size(), 1u);
  ExpectConnected();
}

TEST_F(WindowTest, TypicalUseFromStartToExit) {
  TSimPort& ups = Ups({.Dialect = upPar, .Voltage = 230}, 3);
  // The steps run from the event loop, as a person's clicks do.
  QTimer::singleShot(0, [&] {
    Pick(Form->CB_COMPort, 2);
    Click(Form->Button1);
    EXPECT_EQ(Form->CB_Output->Text(), "230");
    Pick(Form->CB_Output, 2);
    EXPECT_EQ(Form->CB_Output->Text(), "220");
    Click(Form->Button2);
    Form->Close();
  });
  const int exitCode = QApplication::exec();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(Form->Visible());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Box.Title, "Information");
  EXPECT_EQ(
      SentFrames(ups.Sim()),
      (std::vector<std::string>{HexBytes(Bytes("~00P003SOV")), HexBytes(Bytes("~00P007PAR0003")),
                                HexBytes(Bytes("~00S011PAR000300DC"))}));
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port stayed open after the window closed";
}

} // namespace
