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

} // namespace

std::string Translate(const char* context, const char* text) {
  return QCoreApplication::translate(context, text).toStdString();
}

std::string Fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string filled;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char digit = i + 1 < format.size() ? format[i + 1] : '\0';
    const std::size_t index = std::size_t(digit - '1');
    if (format[i] == '%' && digit >= '1' && digit <= '9' && index < values.size()) {
      filled += values.begin()[index];
      ++i;
    } else {
      filled += format[i];
    }
  }
  return filled;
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
