// The window's texts in the user's language, from the window's Qt translations (lupdate collects
// every text that Translate looks up or UPS_WINDOW_TEXT marks). English, the texts as written,
// is what shows where no translation is loaded.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text of the window for its translations where it stands, as a constant; Translate
// gives it in the user's language where it is shown.
#define UPS_WINDOW_TEXT(context, text) text

namespace Gui {

// The text in the user's language.
std::string Translate(const char* context, const char* text);

// The format with "%1" to "%9" replaced by the values in order, in one pass (a value's own "%2"
// stays as it is): Fill(Translate("Window", "Device for %1:"), {name}).
std::string Fill(std::string_view format, std::initializer_list<std::string_view> values);

// Loads the translations for the user's language, which Qt reads from the locale: the window's
// own from the program's share folder, and Qt's for the parts Qt draws itself (the buttons of a
// message box, an input box's Cancel). Needs the application object; done by Initialize.
void LoadTranslations();

// The language of the window's translation loaded, as "de"; empty for English.
std::string TranslationLanguage();

} // namespace Gui
