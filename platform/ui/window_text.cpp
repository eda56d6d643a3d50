#include "window_text.h"

#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Gui {
namespace {

QTranslator* WindowTranslator = nullptr;
QTranslator* QtTranslator = nullptr;

// The best match for the language among folder/name_<language>.qm; none for English.
void Load(QTranslator*& translator, const QString& name, const QString& folder) {
  if (translator)
    QCoreApplication::removeTranslator(translator);
  else
    translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale(), name, QStringLiteral("_"), folder))
    QCoreApplication::installTranslator(translator);
}

// Each byte one Latin-1 character and back: the markers are ASCII, so QString::arg finds them in
// a UTF-8 format as in any other, and every byte of a value comes back as it was.
QString Latin1(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}
std::string Bytes(const QString& text) {
  return text.toLatin1().toStdString();
}

} // namespace

std::string Translate(const char* context, const char* text) {
  return QCoreApplication::translate(context, text).toStdString();
}

std::string Arg(std::string_view format, std::string_view a) {
  return Bytes(Latin1(format).arg(Latin1(a)));
}
std::string Arg(std::string_view format, std::string_view a, std::string_view b) {
  return Bytes(Latin1(format).arg(Latin1(a), Latin1(b)));
}
std::string Arg(std::string_view format, std::string_view a, std::string_view b,
                std::string_view c) {
  return Bytes(Latin1(format).arg(Latin1(a), Latin1(b), Latin1(c)));
}
std::string Arg(std::string_view format, std::string_view a, std::string_view b, std::string_view c,
                std::string_view d) {
  return Bytes(Latin1(format).arg(Latin1(a), Latin1(b), Latin1(c), Latin1(d)));
}

void LoadTranslations() {
  // The language Qt takes from the locale, QLocale(); loaded anew where the application is
  // initialised again.
  const std::string share = Language::ShareFolder();
  Load(WindowTranslator, QStringLiteral("ups-output"),
       QString::fromStdString(share + "/ups-output/translations"));
  Load(QtTranslator, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

std::string TranslationLanguage() {
  if (!WindowTranslator || WindowTranslator->isEmpty()) return {};
  return WindowTranslator->language().toStdString();
}

} // namespace Gui
