// The user's language for the texts people read. The programs' own catalogues are gettext's,
// found in the share folder beside the program: <program's folder>/../share, which is both the
// installed layout (/usr/bin and /usr/share) and the build tree's (build/app, build/tools and
// build/share).
//
// A text is written in English in the source and looked up when it is shown; English is what
// shows where the locale is C or POSIX, or asks for a language without a catalogue.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the catalogues where it stands, as a constant; Language::Text translates it
// where it is shown.
#define N_(text) text

namespace Language {

// Follows the locale's language (LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, as gettext reads
// them) for every text from now on, the C library's own texts included. Only the categories for
// messages and characters are taken from the locale: numbers and the rest stay as C has them, so
// no machine-read output changes. The texts are UTF-8: a locale of another character set
// (de_DE, which is ISO 8859-1) gets English.
void UseUsersLanguage();

// Back to the English texts, the C library's too, whatever the locale says: for output that
// programs read.
void UseEnglish();

// The share folder beside the running program, "<program's folder>/../share"; empty when the
// program's own path cannot be read.
std::string ShareFolder();

// The text in the language in use: its translation, else english itself.
const char* Text(const char* english);

// The format in the language in use, with each "%s" replaced by the next value and each "%N$s"
// by value N (counted from 1); "%%" stands for "%". A translation may so put the values in
// another order than the English.
std::string Fill(const char* englishFormat, std::initializer_list<std::string_view> values);

// As Fill, with the format for count: singular or plural in English, and whichever form the
// language uses for count in a translation.
std::string FillCount(const char* singular, const char* plural, unsigned long count,
                      std::initializer_list<std::string_view> values);

} // namespace Language
