// The window's texts in the user's language, from the window's Qt translations (lupdate collects
// every text that Translate looks up or UPS_WINDOW_TEXT marks). English, the texts as written,
// is what shows where no translation is loaded.
#pragma once

#include <string>
#include <string_view>

// Marks a text of the window for its translations where it stands, as a constant; Translate
// gives it in the user's language where it is shown.
#define UPS_WINDOW_TEXT(context, text) text

namespace Gui {

// The text in the user's language.
std::string Translate(const char* context, const char* text);

// The format with its place markers replaced by the values, as QString::arg does it with as many
// values: the lowest-numbered marker ("%1") by the first value, the next by the second, in one
// pass (a value's own "%2" stays as it is): Arg(Translate("Window", "Device for %1:"), name).
// Format and values are taken as bytes and come back as they were, a path that is not UTF-8
// included, for the one place that makes them safe to show.
std::string Arg(std::string_view format, std::string_view a);
std::string Arg(std::string_view format, std::string_view a, std::string_view b);
std::string Arg(std::string_view format, std::string_view a, std::string_view b,
                std::string_view c);
std::string Arg(std::string_view format, std::string_view a, std::string_view b, std::string_view c,
                std::string_view d);

// Loads the translations for the user's language, which Qt reads from the locale: the window's
// own from the program's share folder, and Qt's for the parts Qt draws itself (the buttons of a
// message box, an input box's Cancel). Needs the application object; done by Initialize.
void LoadTranslations();

// The language of the window's translation loaded, as "de"; empty for English.
std::string TranslationLanguage();

} // namespace Gui
