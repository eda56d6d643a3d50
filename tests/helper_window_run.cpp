// The real main window, offscreen, run by the port helper's tests as the user they made: it
// opens COM1 bound to DEVICE (the detection), picks VOLTAGE and confirms it, and prints what it
// came to and every box it showed, for the test to read.
// Usage: helper_window_run DEVICE VOLTAGE
#include "Main.h"
#include "port_bindings.h"
#include "port_helper.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: helper_window_run DEVICE VOLTAGE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // As the window program sets it: the desktop's agent answers polkit's questions.
  Serial::SetDeviceOpener(Platform::OpenThroughHelperWithDesktopAgent);
  int qtArgc = 1;
  Gui::Application->Initialize(qtArgc, argv);
  std::vector<Gui::TMessageBoxRecord> boxes;
  Gui::SetMessageBoxHook([&](const Gui::TMessageBoxRecord& box) { boxes.push_back(box); });
  Serial::BindPort(1, argv[1]);
  TWexlaUPSForm* form = Gui::Application->CreateForm<TWexlaUPSForm>();
  WexlaUPSForm = form;
  form->Show();
  QApplication::processEvents();
  QTest::mouseClick(form->Button1->Button(), Qt::LeftButton);
  std::printf("connected: %s\n", form->Connected() ? "yes" : "no");
  if (form->Connected()) {
    QComboBox* list = form->CB_Output->Combo();
    const int index = list->findText(QString::fromUtf8(argv[2]));
    std::printf("offered: %s\n", index >= 0 ? "yes" : "no");
    if (index >= 0) {
      list->setFocus();
      while (list->currentIndex() < index)
        QTest::keyClick(list, Qt::Key_Down);
      while (list->currentIndex() > index)
        QTest::keyClick(list, Qt::Key_Up);
      QTest::mouseClick(form->Button2->Button(), Qt::LeftButton);
    }
  }
  for (const Gui::TMessageBoxRecord& box : boxes)
    std::printf("box: %s\ndetails: %s\n", box.Text.c_str(), box.Details.c_str());
  if (form->Visible()) form->Close();
  Gui::Application->DestroyForms();
  WexlaUPSForm = nullptr;
  return 0;
}
