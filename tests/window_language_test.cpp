// The window in the language of the locale it is started under: the test runs once per locale
// (see CMakeLists.txt), with LANG set as a person's session sets it, and reads the real form.
#include "Main.h"
#include "language.h"
#include "messages.h"
#include "port_bindings.h"
#include "window_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TLanguageCase {
  const char* Language; // as LANG begins; "" for English
  const char* PortLabel;
  const char* OpenCaption;
  const char* CloseCaption;
  const char* OpenFailed;
  const char* ErrorTitle;
  const char* PortOpens;    // the first line of the box's details
  const char* DeviceGone;   // the second, worded as the command-line program words it
  const char* CancelButton; // drawn by Qt, from Qt's own translations
};

const TLanguageCase Cases[] = {
    {"", "COM Port:", "&Open COM Port", "&Close COM Port", "Open COM Port Failed!", "Error",
     "COM1 opens /dev/no-such-ups (bound by an option).", "/dev/no-such-ups does not exist.",
     "Cancel"},
    {"de", "COM-Port:", "Port &öffnen", "Port &schließen", "COM-Port konnte nicht geöffnet werden!",
     "Fehler", "COM1 öffnet /dev/no-such-ups (durch eine Option zugeordnet).",
     "/dev/no-such-ups existiert nicht.", "Abbrechen"},
    {"fr", "Port COM\u00a0:", "&Ouvrir le port", "&Fermer le port",
     "Échec de l’ouverture du port COM\u00a0!", "Erreur",
     "COM1 ouvre /dev/no-such-ups (associé par une option).", "/dev/no-such-ups n’existe pas.",
     "Annuler"},
    {"es", "Puerto:", "&Abrir puerto", "&Cerrar puerto", "¡No se pudo abrir el puerto COM!",
     "Error", "COM1 abre /dev/no-such-ups (asignado por una opción).",
     "/dev/no-such-ups no existe.", "Cancelar"},
};

// The case for the locale this run was started under: LANG's language where a case has it.
const TLanguageCase& ThisLocale() {
  const char* lang = std::getenv("LANG");
  for (const TLanguageCase& c : Cases)
    if (*c.Language && lang && std::string(lang).rfind(c.Language, 0) == 0) return c;
  return Cases[0];
}

class WindowLanguage : public testing::Test {
protected:
  void SetUp() override {
    Gui::SetMessageBoxHook([this](const Gui::TMessageBoxRecord& box) { Boxes.push_back(box); });
    Form = Gui::Application->CreateForm<TWexlaUPSForm>();
    WexlaUPSForm = Form;
    Form->Show();
    QApplication::processEvents();
  }
  void TearDown() override {
    Gui::Application->DestroyForms();
    WexlaUPSForm = nullptr;
    Gui::SetMessageBoxHook({});
    Serial::UnbindPorts();
  }
  TWexlaUPSForm* Form = nullptr;
  std::vector<Gui::TMessageBoxRecord> Boxes;
};

// The width a button needs for its caption, as its style lays it out, and a label's text.
int Needed(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control))
    return label->fontMetrics().horizontalAdvance(label->text());
  return control->sizeHint().width();
}

TEST_F(WindowLanguage, CaptionsAndBoxesSpeakTheLocalesLanguage) {
  const TLanguageCase& expected = ThisLocale();
  EXPECT_EQ(Gui::TranslationLanguage(), expected.Language);
  EXPECT_EQ(Form->Label17->Caption(), expected.PortLabel);
  EXPECT_EQ(Form->Button1->Caption(), expected.OpenCaption);
  EXPECT_EQ(Messages::Shown(UPS_WINDOW_TEXT("Window", "&Close COM Port")), expected.CloseCaption);

  Serial::BindPort(1, "/dev/no-such-ups");
  QTest::mouseClick(Form->Button1->Button(), Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, expected.OpenFailed);
  EXPECT_EQ(Boxes[0].Title, expected.ErrorTitle);
  const std::string details = Boxes[0].Details;
  EXPECT_EQ(details.substr(0, details.find('\n')), expected.PortOpens);
  EXPECT_NE(details.find(std::string("\n") + expected.DeviceGone), std::string::npos) << details;

  QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), expected.CancelButton);
}

// The form keeps its size in every language: each caption fits its control, the button's
// caption when connected too.
TEST_F(WindowLanguage, EveryCaptionFitsItsControl) {
  Form->Button2->SetEnabled(true);
  std::vector<QWidget*> controls;
  for (QWidget* control : Form->Widget()->findChildren<QWidget*>())
    if (qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control))
      controls.push_back(control);
  ASSERT_EQ(controls.size(), 5u);
  for (int connected = 0; connected < 2; ++connected) {
    if (connected)
      Form->Button1->SetCaption(Messages::Shown(UPS_WINDOW_TEXT("Window", "&Close COM Port")));
    for (QWidget* control : controls)
      EXPECT_LE(Needed(control), control->width())
          << control->objectName().toStdString() << ": "
          << control->property("text").toString().toStdString();
  }
}

} // namespace

int main(int argc, char** argv) {
  // The language comes from the locale, as when a person starts the window.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  Language::UseUsersLanguage();
  testing::InitGoogleTest(&argc, argv);
  Gui::Application->Initialize(argc, argv);
  return RUN_ALL_TESTS();
}
