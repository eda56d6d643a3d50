#include "language.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Domain = "ups-output";

bool Translating = false;

// The values put into a format already looked up, as Fill describes.
std::string FillIn(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    if (format.substr(i, 2) == "%%") {
      text += '%';
      ++i;
      continue;
    }
    // "%s" takes the next value, "%N$s" value N; anything else is kept as it stands.
    std::size_t end = i + 1;
    std::size_t number = 0;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9')
      number = number * 10 + std::size_t(format[end++] - '0');
    const bool numbered = end > i + 1 && format.substr(end, 2) == "$s";
    const bool plain = end == i + 1 && format.substr(end, 1) == "s";
    const std::size_t index = numbered ? number - 1 : next;
    if ((!numbered && !plain) || index >= values.size()) {
      text += format[i];
      continue;
    }
    if (plain) ++next;
    text += values.begin()[index];
    i = numbered ? end + 1 : end;
  }
  return text;
}

} // namespace

namespace Language {

std::string ShareFolder() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || std::size_t(length) >= path.size()) return {};
  std::string program(path.data(), std::size_t(length));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash) + "/../share";
}

void UseUsersLanguage() {
  // A locale that is not installed leaves C in place, and with it English.
  static_cast<void>(std::setlocale(LC_MESSAGES, ""));
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
  // The texts are joined with paths and the like, shown as terminal text, which is UTF-8
  // whatever the locale: a locale of another character set gets English, from the C library
  // too.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    UseEnglish();
    return;
  }
  const std::string share = ShareFolder();
  if (!share.empty()) bindtextdomain(Domain, (share + "/locale").c_str());
  bind_textdomain_codeset(Domain, "UTF-8");
  Translating = true;
}

void UseEnglish() {
  Translating = false;
  // The C library's own texts too, such as strerror's.
  static_cast<void>(std::setlocale(LC_MESSAGES, "C"));
}

const char* Text(const char* english) {
  return Translating ? dgettext(Domain, english) : english;
}

std::string Fill(const char* englishFormat, std::initializer_list<std::string_view> values) {
  return FillIn(Text(englishFormat), values);
}

std::string FillCount(const char* singular, const char* plural, unsigned long count,
                      std::initializer_list<std::string_view> values) {
  const char* format =
      Translating ? dngettext(Domain, singular, plural, count) : (count == 1 ? singular : plural);
  return FillIn(format, values);
}

} // namespace Language
