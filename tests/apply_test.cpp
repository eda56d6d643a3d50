/*
 * Drives the main window's Button2 against a simulated UPS and checks what reaches the line and
 * what the message box says. The fixture connects with Button1 and clears the detection's frames,
 * so each case sees only what its own click sent. Each case picks an entry of CB_Output, clicks,
 * then compares the frame received, the box's text, title, icon and details, the voltage the form
 * keeps, and that the window stays connected. Two parameterized tables cover the frame each
 * dialect sends and the entries refused before anything is sent. Single tests cover a late answer,
 * a refusal, silence with a second try, markup shown as plain text, clicks made while a
 * confirmation waits, and a whole run from start to exit.
 */
#include "exchange.h"
#include "messages.h"
#include "ricomm.h"
#include "served_wait.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

// A window connected to a simulated UPS, with the detection's frames cleared from the record.
class ApplyTest : public WindowTest {
protected:
  // A failed connection is only recorded through EXPECT_TRUE, so the test goes on and later checks
  // show what happened. Clearing the events is what lets FramesReceived count only frames sent
  // after detection, which the single-frame checks depend on.
  TUpsSimulator& Connect(TSimConfig config) {
    TSimPort& ups = Ups(std::move(config));
    Click(Form->Button1);
    EXPECT_TRUE(Form->Connected());
    ups.Sim().ClearEvents();
    return ups.Sim();
  }
  // The entry is matched by its exact text, blanks included, and picked by index. An entry that is
  // not listed adds a failure and picks nothing, so the click that follows acts on whatever was
  // selected before.
  void Choose(const std::string& entry) {
    for (int i = 0; i < Form->CB_Output->Count(); ++i)
      if (Form->CB_Output->Item(i) == entry) return Pick(Form->CB_Output, i);
    ADD_FAILURE() << "no entry " << entry;
  }
};

// The acceptance text, word for word.
constexpr const char* AcceptedText =
    "The change has been accepted!\n"
    "Please follow the following steps to take effect your setting:\n"
    "1. Turn off the UPS.\n"
    "2. Remove the input power from the UPS.\n"
    "3. Reconnect the input power to the UPS.\n"
    "4. Turn the UPS on.";

// One row of the send table: the simulator's configuration, the entry text to pick, the exact
// bytes expected on the line, and the voltage the form should hold afterwards.
struct TSendCase {
  const char* Name;
  TSimConfig Config;
  const char* Entry;
  std::vector<unsigned char> Frame;
  unsigned Voltage; // what FVoltage holds after
};

// Builds a HEX-dialect set frame: the ASCII prefix, two fixed bytes, then the value's high byte,
// low byte and a sum byte, all three given by the caller so that each case states them outright.
std::vector<unsigned char> HexSet(unsigned char high, unsigned char low, unsigned char sum) {
  std::vector<unsigned char> frame = Bytes("~00S008HEX");
  frame.insert(frame.end(), {0x00, 0x03, high, low, sum});
  return frame;
}

// For SOV the entries come from Offers, the fields after the leading x. The number an entry
// converts to is sent as three digits, so "1" goes out as 001 and "$DC" as 220.
const TSendCase SendCases[] = {
    {"Par230", {.Dialect = upPar, .Voltage = 220}, "230", Bytes("~00S011PAR000300E6"), 230},
    {"Hex127", {.Dialect = upHex, .Voltage = 110}, "127", HexSet(0x00, 0x7F, 0x30), 127},
    {"Sov220", {.Dialect = upSov, .Offers = "x;208;220"}, "220", Bytes("~00S006SOV220"), 220},
    {"SovOne", {.Dialect = upSov, .Offers = "x;1"}, "1", Bytes("~00S006SOV001"), 1},
    // The strict conversion takes leading blanks, a sign and hexadecimal after "$" or "0x".
    {"SovLeadingBlank",
     {.Dialect = upSov, .Offers = "x; 208"},
     " 208",
     Bytes("~00S006SOV208"),
     208},
    {"SovPlusSign", {.Dialect = upSov, .Offers = "x;+230"}, "+230", Bytes("~00S006SOV230"), 230},
    {"SovDollarHex", {.Dialect = upSov, .Offers = "x;$DC"}, "$DC", Bytes("~00S006SOV220"), 220},
    {"SovZeroXHex", {.Dialect = upSov, .Offers = "x;0x0E6"}, "0x0E6", Bytes("~00S006SOV230"), 230},
};

class ApplySend : public ApplyTest, public testing::WithParamInterface<TSendCase> {};

TEST_P(ApplySend, SendsTheFrameOfTheDialectAndReportsAcceptance) {
  const TSendCase& c = GetParam();
  TUpsSimulator& sim = Connect(c.Config);
  Choose(c.Entry);
  Click(Form->Button2);
  auto frames = sim.FramesReceived();
  ASSERT_EQ(frames.size(), 1u);
  // Comparing hex renderings makes a mismatch print readable bytes, including the non-ASCII bytes
  // of the HEX frames.
  EXPECT_EQ(HexBytes(frames[0]), HexBytes(c.Frame));
  ExpectOneBox(AcceptedText, "Information", Gui::TMsgIcon::Information);
  EXPECT_EQ(Boxes[0].Box.Details, "The UPS on " + sim.DevicePath() + " has accepted " +
                                      std::to_string(c.Voltage) + " V.");
  // The voltage held is the number the entry converted to, not its text: "$DC" leaves 220 and
  // "+230" leaves 230.
  EXPECT_EQ(Form->Voltage(), c.Voltage);
  ExpectConnected();
  EXPECT_EQ(Form->CB_Output->Text(), c.Entry);
}

// The row's name becomes the test's suffix, so a failure names the row, such as SovDollarHex.
INSTANTIATE_TEST_SUITE_P(Apply, ApplySend, testing::ValuesIn(SendCases),
                         [](auto& I) { return std::string(I.param.Name); });

struct TRefuseCase {
  const char* Name;
  const char* Offers;
  const char* Entry; // nullptr: nothing selected
  const char* Title;
  const char* Text;
  unsigned Voltage; // what FVoltage holds after: the voltage chosen once it converted
};

// Two stages show here. Text that does not convert as a whole is refused under the application's
// title and leaves the voltage at 0. A number the UPS cannot take converts first, so the voltage
// holds it, and is then refused under Error; -5 is stored as unsigned and wraps.
const TRefuseCase NotSentCases[] = {
    {"NothingSelected", "x;208;220", nullptr, "Orvanteq", "'' is not a valid integer value.", 0},
    {"NotANumber", "x;abc;220", "abc", "Orvanteq", "'abc' is not a valid integer value.", 0},
    {"TrailingBlank", "x;220 ", "220 ", "Orvanteq", "'220 ' is not a valid integer value.", 0},
    {"Markup", "x;<b>230</b>", "<b>230</b>", "Orvanteq",
     "'<b>230</b>' is not a valid integer value.", 0},
    {"Above999", "x;1000", "1000", "Error", "The UPS cannot be set to this voltage!", 1000},
    {"Negative", "x;-5", "-5", "Error", "The UPS cannot be set to this voltage!", unsigned(-5)},
};

class ApplyNotSent : public ApplyTest, public testing::WithParamInterface<TRefuseCase> {};

// That nothing was sent is proven by sending one query afterwards. The line keeps its order, so
// any frame the click had sent would come before the query, and the list must hold the query
// alone.
TEST_P(ApplyNotSent, ReportsAndSendsNothing) {
  const TRefuseCase& c = GetParam();
  TUpsSimulator& sim = Connect({.Dialect = upSov, .Offers = c.Offers});
  if (c.Entry) Choose(c.Entry);
  Click(Form->Button2);
  ExpectOneBox(c.Text, c.Title, Gui::TMsgIcon::Error);
  EXPECT_EQ(Form->Voltage(), c.Voltage);
  ExpectConnected();
  // Whatever the handler sent reached the UPS before the query sent now.
  ASSERT_TRUE(RunQuery(*RIComm, upSov));
  EXPECT_EQ(SentFrames(sim), (std::vector<std::string>{HexBytes(Bytes("~00P003SOV"))}))
      << "something went on the line";
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplyNotSent, testing::ValuesIn(NotSentCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The click returns only once the delayed answer is in, so its duration measures the wait. The
// lower bound of 245 ms leaves 5 ms of slack under the 250 ms of flush and delay.
TEST_F(ApplyTest, LateAcceptanceIsShownAndTheStateStays) {
  Connect({.Dialect = upPar, .Voltage = 230, .ReplyDelayMs = 200});
  long long ms = ElapsedMs([&] { Click(Form->Button2); });
  // 50 ms input flush, 200 ms until the answer; well before the 1000 ms deadline.
  EXPECT_GE(ms, 245);
  EXPECT_LE(ms, 800);
  ExpectOneBox(AcceptedText, "Information", Gui::TMsgIcon::Information);
  ExpectConnected();
}

// The UPS reported the voltage chosen already: a power-cycle would change nothing.
TEST_F(ApplyTest, AcceptanceOfTheVoltageReportedSaysPowerCyclingChangesNothing) {
  TUpsSimulator& sim = Connect({.Dialect = upHex, .Voltage = 127});
  Choose("127");
  Click(Form->Button2);
  ExpectOneBox(AcceptedText, "Information", Gui::TMsgIcon::Information);
  // The details gain a second line when the voltage chosen equals the one the UPS reported at
  // detection.
  EXPECT_EQ(Lines(Boxes[0].Box.Details),
            (std::vector<std::string>{
                "The UPS on " + sim.DevicePath() + " has accepted 127 V.",
                "The UPS had reported 127 V already: power-cycling it changes nothing."}));
}

TEST_F(ApplyTest, RefusalIsReported) {
  // In Refuse mode the simulator answers the set frame with a refusal. The window shows the
  // Refused text, with details that name the device and the voltage.
  TUpsSimulator& sim = Connect({.Dialect = upHex, .Voltage = 230, .SetMode = TSimSetMode::Refuse});
  Choose("220");
  Click(Form->Button2);
  ExpectOneBox("The UPS does not accept the setting!", "Error", Gui::TMsgIcon::Error);
  EXPECT_EQ(Boxes[0].Box.Details,
            "The UPS on " + sim.DevicePath() + " does not accept the setting 220 V.");
  EXPECT_EQ(Form->Voltage(), 220u) << "the voltage chosen is kept, refused or not";
  ExpectConnected();
}

// Each attempt waits out the whole deadline, keeps the chosen voltage and stays connected. The
// second click sends a second frame, so silence does not lock the window. Boxes is cleared so that
// each attempt sees only its own box.
TEST_F(ApplyTest, SilentUpsIsReportedAndCanBeTriedAgain) {
  TUpsSimulator& sim = Connect({.Dialect = upPar, .Voltage = 230, .SetMode = TSimSetMode::Silent});
  Choose("208");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Boxes.clear();
    long long ms = ElapsedMs([&] { Click(Form->Button2); });
    // 50 ms input flush, then the 1000 ms deadline.
    EXPECT_GE(ms, 1045) << "attempt " << attempt;
    EXPECT_LE(ms, 1500) << "attempt " << attempt;
    EXPECT_EQ(Form->Voltage(), 208u) << "the voltage chosen is kept, answered or not";
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Box.Text, "Cannot find an UPS,\nplease check the communication line!");
    EXPECT_EQ(Boxes[0].Box.Title, "Error");
    // The "detect again" part of the details names the window's own way back, closing and opening
    // the COM port. The command-line program fills the same slot with its own command.
    EXPECT_EQ(Boxes[0].Box.Details,
              "No answer from the UPS on " + sim.DevicePath() +
                  " to the setting; it may not have been applied. Check the line, then detect "
                  "the UPS again (Close COM Port, then Open COM Port) before power-cycling.");
    ExpectConnected();
    EXPECT_EQ(sim.FramesReceived().size(), std::size_t(attempt));
  }
}

// An empty hook lets a real QMessageBox show, so the test reads what Qt itself would render. The
// callback reads the box and accepts it, so that the click returns.
TEST_F(ApplyTest, MarkupFromTheUpsIsShownAsPlainText) {
  Connect({.Dialect = upSov, .Offers = "x;<b>230</b>;<img src=\"/usr/share/pixmaps/x.png\">"});
  Gui::SetMessageBoxHook({}); // the real box
  for (const std::string entry : {"<b>230</b>", "<img src=\"/usr/share/pixmaps/x.png\">"}) {
    Choose(entry);
    std::string text, labelText, title;
    Qt::TextFormat format = Qt::AutoText, labelFormat = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenBoxShows([&](QMessageBox* box) {
      text = box->text().toStdString();
      format = box->textFormat();
      title = box->windowTitle().toStdString();
      icon = box->icon();
      // The label found by this object name draws the text, so its format is checked as well as
      // the box's.
      if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        labelText = label->text().toStdString();
        labelFormat = label->textFormat();
      }
      box->accept();
    });
    Click(Form->Button2);
    const std::string expected = "'" + entry + "' is not a valid integer value.";
    // This guard shows that Qt::AutoText would take the text as rich text, which is what makes the
    // PlainText checks below meaningful.
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(expected))) << "not markup to Qt";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(labelText, expected);
    EXPECT_EQ(format, Qt::PlainText) << entry;
    EXPECT_EQ(labelFormat, Qt::PlainText) << entry;
    EXPECT_EQ(title, "Orvanteq");
    EXPECT_EQ(icon, QMessageBox::Critical);
  }
  ExpectConnected();
}

// A timer fires 500 ms into the one-second wait for a silent UPS. Gui::Serving tells whether
// events are being served during that wait, and the two clicks made then must neither send again
// nor disconnect.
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

// Runs the real event loop. The steps are queued to run once exec starts and Close ends the loop,
// so the exit code and the port's release after closing are checked as a person would meet them.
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
  // The line sees exactly the detection's two queries and one set frame, so neither picking the
  // entry nor closing the window sent anything.
  EXPECT_EQ(
      SentFrames(ups.Sim()),
      (std::vector<std::string>{HexBytes(Bytes("~00P003SOV")), HexBytes(Bytes("~00P007PAR0003")),
                                HexBytes(Bytes("~00S011PAR000300DC"))}));
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port stayed open after the window closed";
}

} // namespace
