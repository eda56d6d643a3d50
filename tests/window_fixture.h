// The real main window, offscreen, with message boxes answered by a recording hook.
#pragma once

#include "Main.h"
#include "port_bindings.h"
#include "sim_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

struct TShownBox {
  Gui::TMessageBoxRecord Box;
  bool PortHeld; // the UPS device was still open while the box was shown
  std::chrono::steady_clock::time_point Time;
};

class WindowTest : public testing::Test {
protected:
  void SetUp() override {
    Gui::SetMessageBoxHook([this](const Gui::TMessageBoxRecord& box) {
      Boxes.push_back({box, FWatched.empty() ? false : !DeviceFree(FWatched),
                       std::chrono::steady_clock::now()});
    });
    Form = Gui::Application->CreateForm<TWexlaUPSForm>();
    WexlaUPSForm = Form;
    Form->Show();
    QApplication::processEvents();
  }
  void TearDown() override {
    if (Form->Visible()) Form->Close();
    Gui::Application->DestroyForms();
    WexlaUPSForm = nullptr;
    Gui::SetMessageBoxHook({});
    Serial::UnbindPorts();
  }

  // A simulated UPS on COM<port>; boxes note whether its device is still held.
  TSimPort& Ups(TSimConfig config, int port = 1) {
    FUps.push_back(std::make_unique<TSimPort>(std::move(config), port));
    FWatched = FUps.back()->Sim().DevicePath();
    return *FUps.back();
  }

  // True when nobody holds the device: it can be opened exclusively.
  static bool DeviceFree(const std::string& path) {
    Serial::TPort probe;
    return probe.Open(path);
  }

  static void Click(Gui::TButton* button) { QTest::mouseClick(button->Button(), Qt::LeftButton); }

  // Picks an entry of a list the way a person does, with the arrow keys.
  static void Pick(Gui::TComboBox* list, int index) {
    QComboBox* combo = list->Combo();
    combo->setFocus();
    while (combo->currentIndex() < index)
      QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > index)
      QTest::keyClick(combo, Qt::Key_Up);
  }

  static std::vector<std::string> Entries(Gui::TComboBox* list) {
    std::vector<std::string> entries;
    entries.reserve(std::size_t(list->Count()));
    for (int i = 0; i < list->Count(); ++i)
      entries.push_back(list->Item(i));
    return entries;
  }

  // Exactly one message box was shown, with this text, title and icon.
  void ExpectOneBox(const std::string& text, const std::string& title, Gui::TMsgIcon icon) const {
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Box.Text, text);
    EXPECT_EQ(Boxes[0].Box.Title, title);
    EXPECT_EQ(Boxes[0].Box.Icon, icon);
  }

  void ExpectIdle() const {
    EXPECT_TRUE(Form->Idle());
    EXPECT_FALSE(Form->Connected());
    EXPECT_EQ(Form->Button1->Caption(), "&Open COM Port");
    EXPECT_FALSE(Form->Button2->Enabled());
  }
  void ExpectConnected() const {
    EXPECT_FALSE(Form->Idle());
    EXPECT_TRUE(Form->Connected());
    EXPECT_EQ(Form->Button1->Caption(), "&Close COM Port");
    EXPECT_TRUE(Form->Button2->Enabled());
  }

  TWexlaUPSForm* Form = nullptr;
  std::vector<TShownBox> Boxes;

private:
  std::vector<std::unique_ptr<TSimPort>> FUps;
  std::string FWatched;
};

// The lines of a text, split at its line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Calls answer with the real message box once one is shown (checked every 10 ms, for up to
// 10 s), from inside the box's own event loop. answer dismisses the box, or sees to it that
// something does.
inline void WhenBoxShows(std::function<void(QMessageBox*)> answer) {
  auto* poll = new QTimer;
  auto started = std::chrono::steady_clock::now();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer), started] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) return;
    poll->stop();
    poll->deleteLater();
    if (!box) {
      ADD_FAILURE() << "no message box was shown";
      return;
    }
    answer(box);
  });
  poll->start(10);
}

// Runs the tests with one offscreen application for the whole process.
int WindowTestMain(int argc, char** argv);
