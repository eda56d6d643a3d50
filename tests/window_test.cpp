#include "port_bindings.h"
#include "ricomm.h"
#include "served_wait.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <optional>
#include <thread>

namespace {

TEST_F(WindowTest, RightAfterStart) {
  EXPECT_EQ(Form->Caption(), "UPS Output Orvanteq v1.2");
  EXPECT_EQ(Form->CB_COMPort->ItemIndex(), 0);
  EXPECT_EQ(Form->CB_COMPort->Text(), "COM1");
  EXPECT_EQ(Entries(Form->CB_COMPort), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4",
                                                                 "COM5", "COM6", "COM7", "COM8"}));
  EXPECT_EQ(Form->CB_Output->Count(), 0);
  EXPECT_EQ(Form->CB_Output->ItemIndex(), -1);
  ExpectIdle();
  EXPECT_EQ(Form->Label17->Caption(), "COM Port:");
  EXPECT_EQ(Form->Label1->Caption(), "Output:");
  EXPECT_EQ(Form->Label2->Caption(), "V");
  EXPECT_EQ(Form->Button2->Caption(), "Confirm Change");
  const auto alignment = [](Gui::TLabel* label) {
    return static_cast<QLabel*>(label->Widget())->alignment() & Qt::AlignHorizontal_Mask;
  };
  EXPECT_EQ(alignment(Form->Label17), Qt::AlignRight);
  EXPECT_EQ(alignment(Form->Label1), Qt::AlignRight);
  EXPECT_EQ(alignment(Form->Label2), Qt::AlignLeft);
  QWidget* window = Form->Widget();
  EXPECT_EQ(window->size(), QSize(344, 94));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window can be resized";
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 2)
      << "window " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
      << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " screen "
      << screenCentre.x() << "," << screenCentre.y();
}

// What hovering a widget shows: the tooltip Qt pops up for a help event there, if any.
// A help event nobody takes, from the widget up to the window, shows nothing.
std::string HoverTip(QWidget* widget) {
  const QPoint inside(widget->width() / 2, widget->height() / 2);
  QHelpEvent hover(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
  QApplication::sendEvent(widget, &hover);
  return hover.isAccepted() && QToolTip::isVisible() ? QToolTip::text().toStdString()
                                                     : std::string();
}

TEST_F(WindowTest, HoveringEitherListAndNothingElseShowsThePortHint) {
  EXPECT_EQ(HoverTip(Form->CB_COMPort->Widget()), "Choose a communication port");
  EXPECT_EQ(HoverTip(Form->CB_Output->Widget()), "Choose a communication port");
  for (QWidget* other : {Form->Widget(), Form->Button1->Widget(), Form->Button2->Widget(),
                         Form->Label17->Widget(), Form->Bevel1->Widget()})
    EXPECT_EQ(HoverTip(other), "") << other->objectName().toStdString();
}

TEST_F(WindowTest, EachListIsNamedByItsLabelForAssistiveTechnology) {
  struct {
    Gui::TComboBox* List;
    Gui::TLabel* Label;
    const char* Name;
  } lists[] = {{Form->CB_COMPort, Form->Label17, "COM Port"},
               {Form->CB_Output, Form->Label1, "Output"}};
  for (auto& l : lists) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(l.List->Widget());
    ASSERT_NE(list, nullptr) << l.Name;
    EXPECT_EQ(list->role(), QAccessible::ComboBox) << l.Name;
    EXPECT_EQ(list->text(QAccessible::Name).toStdString(), l.Name);
    // The label also says which list it labels, for readers that follow the relation.
    EXPECT_EQ(static_cast<QLabel*>(l.Label->Widget())->buddy(), l.List->Widget()) << l.Name;
    bool labelled = false;
    for (const auto& [other, relation] : list->relations(QAccessible::Label))
      labelled = labelled || other->object() == l.Label->Widget();
    EXPECT_TRUE(labelled) << l.Name << " does not name its label";
  }
  // The selected entry is the list's value, so "COM Port: combo box, COM1" is what is read.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Form->CB_COMPort->Widget())
                ->text(QAccessible::Value)
                .toStdString(),
            "COM1");
}

TEST_F(WindowTest, EnterAndReturnPressTheFocusedButtonAsSpaceDoes) {
  Serial::BindPort(1, "/dev/does-not-exist"); // each press shows one box at once
  QPushButton* button = Form->Button1->Button();
  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } presses[] = {{Qt::Key_Space, Qt::NoModifier},
                 {Qt::Key_Return, Qt::NoModifier},
                 {Qt::Key_Enter, Qt::KeypadModifier}};
  for (auto p : presses) {
    Boxes.clear();
    QTest::keyClick(QApplication::focusWidget(), p.Key, p.Modifiers);
    ASSERT_EQ(Boxes.size(), 1u) << "key " << QTest::toString(p.Key);
    EXPECT_EQ(Boxes[0].Box.Text, "Open COM Port Failed!");
  }
  // A held key presses once; with Ctrl or Shift the key is not a press.
  Boxes.clear();
  for (bool repeat : {false, true, true}) {
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(button, &held);
  }
  QTest::keyRelease(button, Qt::Key_Return);
  EXPECT_EQ(Boxes.size(), 1u) << "a held Return pressed more than once";
  Boxes.clear();
  QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(button, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_TRUE(Boxes.empty());
}

struct TDetectCase {
  const char* Name;
  TSimConfig Config;
  int Protocol;
  std::vector<std::string> Entries;
  int Selected;
};

const TDetectCase DetectCases[] = {
    {"Par230", {.Dialect = upPar, .Voltage = 230}, upPar, {"200", "208", "220", "230", "240"}, 3},
    {"Par105", {.Dialect = upPar, .Voltage = 105}, upPar, {"100", "110", "115", "120"}, -1},
    {"Par200IsHigh",
     {.Dialect = upPar, .Voltage = 200},
     upPar,
     {"200", "208", "220", "230", "240"},
     0},
    {"Hex127", {.Dialect = upHex, .Voltage = 127}, upHex, {"100", "110", "120", "127"}, 3},
    {"Hex220", {.Dialect = upHex, .Voltage = 220}, upHex, {"220", "230"}, 0},
    {"Sov", {.Dialect = upSov, .Offers = "x;208;220;230"}, upSov, {"208", "220", "230"}, -1},
    {"SovSingleField", {.Dialect = upSov, .Offers = "x"}, upSov, {}, -1},
};

class WindowDetect : public WindowTest, public testing::WithParamInterface<TDetectCase> {};

TEST_P(WindowDetect, FillsTheVoltageList) {
  const TDetectCase& c = GetParam();
  Ups(c.Config);
  Click(Form->Button1);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  ExpectConnected();
  EXPECT_EQ(Form->Protocol(), c.Protocol);
  EXPECT_EQ(Entries(Form->CB_Output), c.Entries);
  EXPECT_EQ(Form->CB_Output->ItemIndex(), c.Selected);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowDetect, testing::ValuesIn(DetectCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST_F(WindowTest, UpsThatAnswersOnlyInTheSecondPass) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220, .IgnoreQueries = 1});
  Click(Form->Button1);
  ExpectConnected();
  EXPECT_EQ(Form->Protocol(), upHex);
  const std::string sov = HexBytes(FrameBytes(QueryFrame(upSov)));
  const std::string par = HexBytes(FrameBytes(QueryFrame(upPar)));
  const std::string hex = HexBytes(FrameBytes(QueryFrame(upHex)));
  EXPECT_EQ(SentFrames(ups.Sim()), (std::vector<std::string>{sov, par, hex, sov, par, hex}));
}

TEST_F(WindowTest, CompleteParBodyTooShortForAVoltageGoesOnToTheHexQuery) {
  // "~00D002" and "00": a whole reply, but without the four characters of a voltage.
  TSimPort& ups = Ups({.Dialect = upPar, .QueryBody = "00"});
  Form->CB_Output->Add("kept");
  Click(Form->Button1);
  ExpectOneBox("Cannot find a valid UPS,\nplease check the communication line!", "Error",
               Gui::TMsgIcon::Error);
  // The details say why as detect does: the kind, and what the query sent and got back.
  const std::vector<std::string> details = Lines(Boxes[0].Box.Details);
  ASSERT_EQ(details.size(), 5u) << Boxes[0].Box.Details;
  EXPECT_EQ(details[0], "COM1 opens " + ups.Sim().DevicePath() + " (bound by an option).");
  EXPECT_EQ(details[1].rfind("Diagnosis (short-body): ", 0), 0u) << details[1];
  EXPECT_EQ(details[2], "  sent:      7E 30 30 50 30 30 37 50 41 52 30 30 30 33  |~00P007PAR0003|");
  EXPECT_EQ(details[3].rfind("  came back: 7E 30 30 44 30 30 32 30 30  |~00D00200|", 0), 0u)
      << details[3];
  EXPECT_EQ(details[4], "A right click on the port list chooses another device for COM1.");
  ExpectIdle();
  const std::string sov = HexBytes(FrameBytes(QueryFrame(upSov)));
  const std::string par = HexBytes(FrameBytes(QueryFrame(upPar)));
  const std::string hex = HexBytes(FrameBytes(QueryFrame(upHex)));
  EXPECT_EQ(SentFrames(ups.Sim()), (std::vector<std::string>{sov, par, hex, sov, par, hex}));
  EXPECT_EQ(Entries(Form->CB_Output), std::vector<std::string>{"kept"});
}

TEST_F(WindowTest, MissingDeviceFailsAtOnce) {
  Serial::BindPort(1, "/dev/does-not-exist");
  long long ms = ElapsedMs([&] { Click(Form->Button1); });
  EXPECT_LT(ms, 500) << "the settle wait of 1000 ms ran";
  ExpectOneBox("Open COM Port Failed!", "Error", Gui::TMsgIcon::Error);
  EXPECT_EQ(Boxes[0].Box.Details,
            "COM1 opens /dev/does-not-exist (bound by an option).\n"
            "/dev/does-not-exist does not exist. Check that the UPS cable or USB adapter is "
            "plugged in; ups-output-cli ports lists the serial devices.\n"
            "A right click on the port list chooses another device for COM1.");
  ExpectIdle();
}

// A path goes into the details byte for byte and is shown escaped once: a byte that is not
// UTF-8 as \xNN, a "%2" of its own as it is, not filled with the next value.
TEST_F(WindowTest, DetailsShowADevicePathAsItsBytes) {
  Serial::BindPort(1, "/dev/no-\xe9-%2");
  Click(Form->Button1);
  ExpectOneBox("Open COM Port Failed!", "Error", Gui::TMsgIcon::Error);
  EXPECT_EQ(Lines(Boxes[0].Box.Details).at(0), "COM1 opens /dev/no-\\xe9-%2 (bound by an option).");
  ExpectIdle();
}

struct TOpenFailureCase {
  const char* Name;
  int Port;
  const char* Why; // what the details say of the device, after its path
};

const TOpenFailureCase OpenFailureCases[] = {
    {"InUse", 1, " is in use by another program. Close that program and try again."},
    {"NotASerialDevice", 3, " is not a serial device."},
};

class WindowOpenFailure : public WindowTest,
                          public testing::WithParamInterface<TOpenFailureCase> {};

// The box keeps its words; its details name the device the entry opens and say why it failed.
TEST_P(WindowOpenFailure, DetailsNameTheDeviceAndWhy) {
  const TOpenFailureCase& c = GetParam();
  TSimPort& ups = Ups({.Dialect = upPar});
  Serial::TPort holder; // another program holding the UPS's device
  std::string path = "/dev/null";
  if (c.Port == 1) {
    path = ups.Sim().DevicePath();
    ASSERT_TRUE(holder.Open(path));
  } else {
    Serial::BindPort(c.Port, path);
  }
  Pick(Form->CB_COMPort, c.Port - 1);
  Click(Form->Button1);
  ExpectOneBox("Open COM Port Failed!", "Error", Gui::TMsgIcon::Error);
  const std::string port = "COM" + std::to_string(c.Port);
  EXPECT_EQ(Lines(Boxes[0].Box.Details),
            (std::vector<std::string>{
                port + " opens " + path + " (bound by an option).", path + c.Why,
                "A right click on the port list chooses another device for " + port + "."}));
  ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowOpenFailure, testing::ValuesIn(OpenFailureCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The real box: its text, title, icon and one button as ever, the details behind its button.
TEST_F(WindowTest, RealBoxKeepsItsWordsAndShowsTheDetailsOnRequest) {
  Serial::BindPort(1, "/dev/does-not-exist");
  Gui::SetMessageBoxHook({});
  std::string text, title, details;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QAbstractButton*> buttons;
  bool closedByReturn = false;
  WhenBoxShows([&](QMessageBox* box) {
    text = box->text().toStdString();
    title = box->windowTitle().toStdString();
    details = box->detailedText().toStdString();
    icon = box->icon();
    buttons = box->buttons();
    // Shown as a person asks for them, and drawn so that they can be looked at.
    for (QAbstractButton* button : box->buttons())
      if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();
    QTest::qWait(50);
    EXPECT_TRUE(box->grab().toImage().save(QDir::temp().filePath("ups-output-box.png")));
    QTest::keyClick(box, Qt::Key_Return);
    closedByReturn = !box->isVisible();
    if (!closedByReturn) box->hide();
  });
  Click(Form->Button1);
  EXPECT_EQ(text, "Open COM Port Failed!");
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(details.rfind("COM1 opens /dev/does-not-exist (bound by an option).\n", 0), 0u)
      << details;
  // OK, and the button that shows the details.
  EXPECT_EQ(buttons.size(), 2);
  EXPECT_TRUE(closedByReturn) << "Return no longer presses OK";
}

TEST_F(WindowTest, SilentLineReportsNoUpsAndClosesThePortAfterTheBox) {
  TSimPort& ups = Ups({.Fault = TSimFault::Silent});
  long long ms = ElapsedMs([&] { Click(Form->Button1); });
  // The 1000 ms settle wait, then six queries of a 50 ms flush and a 1050 ms header wait.
  EXPECT_GE(ms, 7590);
  EXPECT_LE(ms, 8600);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Box.Text, "Cannot find a valid UPS,\nplease check the communication line!");
  EXPECT_EQ(Boxes[0].Box.Title, "Error");
  EXPECT_EQ(Lines(Boxes[0].Box.Details),
            (std::vector<std::string>{
                "COM1 opens " + ups.Sim().DevicePath() + " (bound by an option).",
                "Diagnosis (silent): No byte came back: the UPS is off, its cable is not a data "
                "cable for this UPS, or this is not its port.",
                "A right click on the port list chooses another device for COM1."}));
  EXPECT_TRUE(Boxes[0].PortHeld) << "the port was closed before the box";
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was left open";
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 6u);
  ExpectIdle();
}

// A UPS whose replies come after their deadlines: each lands in the next query's wait, where
// it must not be taken for that dialect's answer.
TEST_F(WindowTest, LateRepliesReportNoUps) {
  Ups({.Dialect = upPar, .ReplyDelayMs = 1500});
  Click(Form->Button1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Box.Text, "Cannot find a valid UPS,\nplease check the communication line!");
  EXPECT_FALSE(Form->Connected());
  ExpectIdle();
}

// A device that goes away during the search is a port error, not a line without a UPS.
TEST_F(WindowTest, DeviceThatGoesAwayDuringTheSearchIsAPortError) {
  TSimPort& ups = Ups({.Dialect = upPar, .Fault = TSimFault::HangUp});
  Click(Form->Button1);
  ExpectOneBox("The COM port went away during the search,\nplease check the cable or USB adapter!",
               "Error", Gui::TMsgIcon::Error);
  EXPECT_NE(Boxes[0].Box.Details.find(ups.Sim().DevicePath() + " went away during the detection"),
            std::string::npos)
      << Boxes[0].Box.Details;
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 1u) << "queries went on after the hang-up";
  EXPECT_FALSE(RIComm->Handle.IsOpen()) << "the port was left open";
  ExpectIdle();
}

TEST_F(WindowTest, FailedDetectionAfterASuccessKeepsTheEntries) {
  TSimPort& first = Ups({.Dialect = upPar, .Voltage = 230}, 1);
  TSimPort& silent = Ups({.Fault = TSimFault::Silent}, 2);
  Click(Form->Button1);
  ExpectConnected();
  Pick(Form->CB_COMPort, 1); // COM2: disconnects
  ExpectIdle();
  EXPECT_TRUE(DeviceFree(first.Sim().DevicePath())) << "COM1 was not released";
  EXPECT_TRUE(Boxes.empty());
  Click(Form->Button1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(silent.Sim().FramesReceived().size(), 6u);
  ExpectIdle();
  EXPECT_EQ(Entries(Form->CB_Output),
            (std::vector<std::string>{"200", "208", "220", "230", "240"}));
  EXPECT_EQ(Form->CB_Output->Text(), "230");
}

TEST_F(WindowTest, PortButtonWhileConnectedDisconnectsAndKeepsTheList) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 127});
  Click(Form->Button1);
  ExpectConnected();
  EXPECT_FALSE(DeviceFree(ups.Sim().DevicePath()));
  Click(Form->Button1);
  ExpectIdle();
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath()));
  EXPECT_EQ(Entries(Form->CB_Output), (std::vector<std::string>{"100", "110", "120", "127"}));
  EXPECT_EQ(Form->CB_Output->Text(), "127");
}

TEST_F(WindowTest, PickingAPortWhileIdleChangesNothing) {
  TSimPort& ups = Ups({.Dialect = upPar}, 3);
  Pick(Form->CB_COMPort, 2);
  EXPECT_EQ(Form->CB_COMPort->Text(), "COM3");
  ExpectIdle();
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath()));
  Click(Form->Button1); // the picked port is the one opened
  ExpectConnected();
}

TEST_F(WindowTest, ClosingTheWindowWhileConnectedClosesThePort) {
  TSimPort& ups = Ups({.Dialect = upPar});
  Click(Form->Button1);
  ExpectConnected();
  Form->Close();
  EXPECT_FALSE(Form->Connected());
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath()));
}

// The busy pointer is the one shown while a wait runs, and goes with it however it ends.
TEST_F(WindowTest, TheBusyPointerGoesWithTheWaitEvenWhenItsWorkFails) {
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  std::atomic<bool> seen{false};
  std::optional<Qt::CursorShape> during;
  QTimer::singleShot(0, [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (cursor) during = cursor->shape();
    seen = true;
  });
  EXPECT_THROW(Gui::RunWhileServing([&] {
                 while (!seen)
                   std::this_thread::yield();
                 throw Gui::Exception("the line failed");
               }),
               Gui::Exception);
  EXPECT_EQ(during, Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy pointer stayed";
}

// Calls seen for every event an object receives, after the application's own filters.
class TEventWatch : public QObject {
public:
  TEventWatch(QObject* watched, std::function<void(QEvent*)> seen) : FSeen(std::move(seen)) {
    watched->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    FSeen(event);
    return false;
  }

private:
  std::function<void(QEvent*)> FSeen;
};

TEST_F(WindowTest, ClicksAndKeysDuringADetectionAreDiscarded) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220});
  Form->Widget()->activateWindow(); // access keys act in the active window only
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Widget()));
  bool duringTheWait = false;
  QTimer::singleShot(1500, [&] {
    duringTheWait = Gui::Serving();
    // Each of these would start a second detection, close the port just opened, or pick COM2.
    Click(Form->Button1);
    QTest::keyClick(Form->Widget(), Qt::Key_O, Qt::AltModifier);
    QTest::keyClick(Form->Widget(), Qt::Key_C, Qt::AltModifier);
    Form->Button1->Button()->setFocus();
    QTest::keyClick(Form->Button1->Button(), Qt::Key_Space);
    QTest::keyClick(Form->CB_COMPort->Combo(), Qt::Key_Down);
  });
  Click(Form->Button1);
  EXPECT_TRUE(duringTheWait) << "the input came after the detection";
  QTest::qWait(300); // nothing held back comes later either
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  ExpectConnected();
  EXPECT_EQ(Form->CB_COMPort->ItemIndex(), 0);
  EXPECT_EQ(SentFrames(ups.Sim()),
            (std::vector<std::string>{HexBytes(FrameBytes(QueryFrame(upSov))),
                                      HexBytes(FrameBytes(QueryFrame(upPar))),
                                      HexBytes(FrameBytes(QueryFrame(upHex)))}));
  // Outside a wait the same access key acts (the button's animated click takes 100 ms).
  QTest::keyClick(Form->Widget(), Qt::Key_C, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Form->Idle(); }, 2000));
  ExpectIdle();
}

// The roads by which a press reaches a button without an input event that the wait's filter
// sees: the animated click of an access key typed just before the wait began, the
// accessibility "Press" action (a screen reader), and a clicked signal queued during the wait.
enum class TPressRoad { AccessKey, Accessibility, QueuedSignal };

struct TPressCase {
  const char* Name;
  TPressRoad Road;
  bool Confirmation; // the press comes during a confirmation, else during a detection
};

const TPressCase PressCases[] = {
    {"AccessKeyDuringADetection", TPressRoad::AccessKey, false},
    {"AccessibilityPressDuringADetection", TPressRoad::Accessibility, false},
    {"QueuedClickDuringADetection", TPressRoad::QueuedSignal, false},
    {"AccessKeyDuringAConfirmation", TPressRoad::AccessKey, true},
    {"AccessibilityPressDuringAConfirmation", TPressRoad::Accessibility, true},
    {"QueuedClickDuringAConfirmation", TPressRoad::QueuedSignal, true},
};

class WindowPressDuringAWait : public WindowTest, public testing::WithParamInterface<TPressCase> {};

// Each press would start a second detection inside the first, or close the port while the
// confirmation writes and reads it.
TEST_P(WindowPressDuringAWait, StartsNoHandler) {
  const TPressCase& c = GetParam();
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220, .SetMode = TSimSetMode::Silent});
  if (c.Confirmation) {
    Click(Form->Button1);
    ExpectConnected();
    ups.Sim().ClearEvents();
  }
  Form->Widget()->activateWindow(); // access keys act in the active window only
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Widget()));
  // The port button: "&Open COM Port" before a detection, "&Close COM Port" after it.
  QPushButton* pressed = Form->Button1->Button();
  Gui::TButton* waiting = c.Confirmation ? Form->Button2 : Form->Button1;
  if (c.Road == TPressRoad::AccessKey)
    QTest::keyClick(Form->Widget(), c.Confirmation ? Qt::Key_C : Qt::Key_O, Qt::AltModifier);
  bool duringTheWait = false;
  QTimer::singleShot(300, [&] {
    duringTheWait = Gui::Serving();
    if (c.Road == TPressRoad::Accessibility) {
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(pressed);
      ASSERT_TRUE(button && button->actionInterface());
      button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else if (c.Road == TPressRoad::QueuedSignal) {
      QMetaObject::invokeMethod(pressed, "clicked", Qt::QueuedConnection, Q_ARG(bool, false));
    }
  });
  Click(waiting);
  EXPECT_TRUE(duringTheWait) << "the wait was over before the press";
  QTest::qWait(300); // an animated click left over would come now
  if (c.Confirmation) {
    ExpectOneBox("Cannot find an UPS,\nplease check the communication line!", "Error",
                 Gui::TMsgIcon::Error);
    EXPECT_TRUE(Boxes[0].PortHeld) << "the port was closed during the confirmation";
    EXPECT_EQ(ups.Sim().FramesReceived().size(), 1u);
  } else {
    EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
    EXPECT_EQ(ups.Sim().FramesReceived().size(), 3u) << "a second detection ran";
  }
  ExpectConnected();
  EXPECT_FALSE(DeviceFree(ups.Sim().DevicePath())) << "the port was closed";
}

INSTANTIATE_TEST_SUITE_P(Window, WindowPressDuringAWait, testing::ValuesIn(PressCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The box of the handler that waited is a box like any other: its keys reach it and it closes.
TEST_F(WindowTest, BoxAfterAWaitThatAPressCameIntoTakesItsKeys) {
  Ups({.Fault = TSimFault::Silent});
  Gui::SetMessageBoxHook({}); // the real box
  Form->Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Widget()));
  // Every box that shows is answered with Return; one that stays open is hidden all the same,
  // so that the test ends.
  std::vector<std::string> shown;
  bool closedByItsKey = true;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    shown.push_back(box->text().toStdString());
    QTest::keyClick(box, Qt::Key_Return);
    if (!box->isVisible()) return;
    closedByItsKey = false;
    box->hide(); // a close of its own could be held as well
  });
  answer.start(10);
  QTest::keyClick(Form->Widget(), Qt::Key_O, Qt::AltModifier); // its click comes in the wait
  Click(Form->Button1);
  EXPECT_EQ(shown, std::vector<std::string>{
                       "Cannot find a valid UPS,\nplease check the communication line!"});
  EXPECT_TRUE(closedByItsKey) << "the box took no Return";
  ExpectIdle();
}

struct TCloseCase {
  const char* Name;
  TSimConfig Config;
  std::size_t Frames;      // the detection runs to its end
  std::size_t BoxesBefore; // boxes shown before the window took the close
  bool ConnectedBefore;    // the detection's outcome was in place when the window took it
};

const TCloseCase CloseCases[] = {
    {"NoUps", {.Fault = TSimFault::Silent}, 6, 1, false},
    {"UpsFound", {.Dialect = upHex, .Voltage = 220}, 3, 0, true},
};

class WindowClose : public WindowTest, public testing::WithParamInterface<TCloseCase> {};

TEST_P(WindowClose, CloseDuringADetectionWaitsForTheHandlerAndReleasesThePort) {
  const TCloseCase& c = GetParam();
  TSimPort& ups = Ups(c.Config);
  struct TTaken {
    bool Connected;
    std::size_t Boxes;
  };
  std::vector<TTaken> taken;
  TEventWatch watch(Form->Widget(), [&](QEvent* event) {
    if (event->type() == QEvent::Close) taken.push_back({Form->Connected(), Boxes.size()});
  });
  bool stayed = false;
  QTimer::singleShot(1500, [&] {
    Form->Close();
    stayed = Gui::Serving() && Form->Visible();
  });
  Click(Form->Button1);
  EXPECT_TRUE(stayed) << "the window closed during the detection";
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Connected, c.ConnectedBefore);
  EXPECT_EQ(taken[0].Boxes, c.BoxesBefore);
  for (const TShownBox& box : Boxes)
    EXPECT_TRUE(box.PortHeld) << "the port was closed before the box";
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->Connected());
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was left open";
  EXPECT_EQ(ups.Sim().FramesReceived().size(), c.Frames);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowClose, testing::ValuesIn(CloseCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST_F(WindowTest, ErrorInAHandlerIsReportedAndTheWindowStaysUsable) {
  Ups({.Dialect = upSov, .Offers = "x;208;220"});
  Click(Form->Button1);
  ExpectConnected();
  Click(Form->Button2); // nothing selected: not an integer
  ExpectOneBox("'' is not a valid integer value.", "Orvanteq", Gui::TMsgIcon::Error);
  ExpectConnected();
  Click(Form->Button1);
  ExpectIdle();
}

TEST_F(WindowTest, ErrorReportAddsAFullStopOnlyAfterCharactersSortingAfterIt) {
  struct {
    const char* Message;
    const char* Shown;
  } cases[] = {{"Failed", "Failed."},
               {"Done.", "Done."},
               {"Why?", "Why?."},
               {"Hm!", "Hm!"},
               {"", ""},
               {"a-", "a-"},
               {"a/", "a/."},
               // Bytes from 0x80 up sort after "." too: the comparison is on unsigned bytes.
               {"x\x80", "x\x80."},
               {"Spannung \xc3\xa4", "Spannung \xc3\xa4."},
               {"\xff", "\xff."}};
  for (auto c : cases) {
    Boxes.clear();
    Gui::Guard([&] { throw Gui::Exception(c.Message); });
    ASSERT_EQ(Boxes.size(), 1u) << c.Message;
    EXPECT_EQ(Boxes[0].Box.Text, c.Shown);
  }
  Boxes.clear();
  Gui::Guard([] { throw Gui::EAbort(); });
  EXPECT_TRUE(Boxes.empty()) << "a silent abort was reported";
}

TEST_F(WindowTest, RendersEveryControlInItsPlace) {
  struct {
    Gui::TControl* Control;
    QRect Place;
  } expected[] = {
      {Form->Bevel1, {12, 10, 319, 37}},    {Form->Label17, {20, 20, 61, 13}},
      {Form->CB_COMPort, {89, 17, 82, 21}}, {Form->Button1, {208, 16, 103, 25}},
      {Form->Label1, {22, 62, 61, 13}},     {Form->CB_Output, {89, 59, 82, 21}},
      {Form->Label2, {176, 62, 17, 13}},    {Form->Button2, {208, 58, 103, 25}},
  };
  const QImage image = Form->Widget()->grab().toImage();
  const QString path = QDir::temp().filePath("ups-output-window.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  ASSERT_EQ(image.size(), QSize(344, 94));
  const QRgb background = image.pixel(2, 2);
  for (auto& e : expected) {
    EXPECT_EQ(e.Control->Widget()->geometry(), e.Place) << e.Control->Name();
    // Something is drawn inside every control's place.
    int drawn = 0;
    for (int y = e.Place.top(); y <= e.Place.bottom(); ++y)
      for (int x = e.Place.left(); x <= e.Place.right(); ++x)
        drawn += image.pixel(x, y) != background;
    EXPECT_GT(drawn, 10) << e.Control->Name() << " is not drawn";
  }
  // The tab order: port list, voltage list, confirm button, port button.
  EXPECT_EQ(Form->CB_COMPort->Widget()->nextInFocusChain(), Form->CB_Output->Widget());
  EXPECT_EQ(Form->CB_Output->Widget()->nextInFocusChain(), Form->Button2->Widget());
  EXPECT_EQ(Form->Button2->Widget()->nextInFocusChain(), Form->Button1->Widget());
}

} // namespace

namespace {

struct TStrToIntCase {
  const char* Name;
  const char* Text;
  std::optional<int> Value; // nothing: refused with the conversion message
};

const TStrToIntCase StrToIntCases[] = {
    {"Decimal", "230", 230},
    {"LeadingZeros", "0208", 208},
    {"Negative", "-5", -5},
    {"Plus", "+208", 208},
    {"LeadingBlanks", "  208", 208},
    {"BlanksThenSign", " -12", -12},
    {"Dollar", "$DC", 220},
    {"DollarLowerCase", "$dc", 220},
    {"ZeroX", "0xE6", 230},
    {"ZeroUpperX", "0X7f", 127},
    {"SignedHex", "-$10", -16},
    {"Zero", "0", 0},
    {"IntMax", "2147483647", 2147483647},
    {"IntMin", "-2147483648", -2147483647 - 1},
    {"HexIntMax", "$7FFFFFFF", 2147483647},
    {"HexIntMin", "-0x80000000", -2147483647 - 1},
    {"Empty", "", {}},
    {"OnlyBlanks", "   ", {}},
    {"TrailingBlank", "208 ", {}},
    {"LeadingTab", "\t208", {}},
    {"BlankAfterSign", "- 5", {}},
    {"TwoSigns", "+-5", {}},
    {"SignOnly", "-", {}},
    {"DollarOnly", "$", {}},
    {"ZeroXOnly", "0x", {}},
    {"SignAfterPrefix", "$-5", {}},
    {"HexDigitsWithoutPrefix", "DC", {}},
    {"NotHexAfterPrefix", "0xG1", {}},
    {"TrailingLetter", "12a", {}},
    {"DecimalPoint", "2.5", {}},
    {"AboveInt", "2147483648", {}},
    {"BelowInt", "-2147483649", {}},
    {"HexAboveInt", "$80000000", {}},
    {"HexAllOnes", "0xFFFFFFFF", {}},
    {"HugeDecimal", "99999999999999999999", {}},
    {"Markup", "<b>230</b>", {}},
};

class StrToInt : public testing::TestWithParam<TStrToIntCase> {};

TEST_P(StrToInt, MatchesTheStrictConversion) {
  const TStrToIntCase& c = GetParam();
  try {
    const int value = Gui::StrToInt(c.Text);
    EXPECT_EQ(std::optional<int>(value), c.Value) << "'" << c.Text << "' was taken";
  } catch (const Gui::EConvertError& error) {
    EXPECT_FALSE(c.Value) << "'" << c.Text << "' was refused";
    EXPECT_EQ(error.what(), "'" + std::string(c.Text) + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Gui, StrToInt, testing::ValuesIn(StrToIntCases),
                         [](auto& I) { return std::string(I.param.Name); });

} // namespace
