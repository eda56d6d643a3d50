/*
 * Checks the two-way text form of a byte string for a terminal. Platform::TerminalText keeps
 * printable ASCII and printable UTF-8 characters, writes every other byte as a backslash, x and
 * two lower-case hex digits, and doubles a backslash. Platform::BytesFromTerminalText reverses
 * this. One table drives both directions, so each case also proves that its shown form reads back
 * to the exact bytes. A last test checks JsonText, which replaces invalid UTF-8 and escapes
 * controls.
 */
#include "safe_text.h"

#include <gtest/gtest.h>

namespace {

// One case: Text is the raw bytes, Shown is the exact terminal form expected for them, and Name
// becomes the test's name.
struct TTerminalCase {
  const char* Name;
  std::string Text;
  std::string Shown;
};

// Covers each kind of byte that is escaped: C0 controls including tab, line feed and NUL, DEL, C1
// controls raw or encoded, invalid and overlong bytes, surrogates, code points beyond Unicode, cut
// sequences, and characters that reorder or hide text. An escaped multi-byte character has every
// one of its bytes escaped, and text after a cut sequence is still shown as itself.
const TTerminalCase TerminalCases[] = {
    {"Plain", "/dev/ttyUSB0 230 V", "/dev/ttyUSB0 230 V"},
    {"Empty", "", ""},
    {"Escape", "\x1b[2J", "\\x1b[2J"},
    {"TitleSequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"CarriageReturnAndLineFeed", "a\rb\nc", "a\\x0db\\x0ac"},
    {"Tab", "a\tb", "a\\x09b"},
    {"Nul", std::string("a\0b", 3), "a\\x00b"},
    {"Delete", "\x7f", "\\x7f"},
    {"Backslash", "a\\x1b", "a\\\\x1b"},
    {"C1ControlInUtf8",
     "\xc2\x9b"
     "2J",
     "\\xc2\\x9b2J"},
    {"RawC1Byte",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"Latin", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
    {"NoBreakSpace", "\xc2\xa0", "\xc2\xa0"},
    {"Euro", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"FourBytes", "\xf0\x9f\x94\x8c", "\xf0\x9f\x94\x8c"},
    {"InvalidByte", "\xff", "\\xff"},
    // Characters that reorder or hide text: the name would show reversed or as another.
    {"RightToLeftOverride", "a\xe2\x80\xaetxt.exe", "a\\xe2\\x80\\xaetxt.exe"},
    {"LeftToRightEmbedding", "\xe2\x80\xaa", "\\xe2\\x80\\xaa"},
    {"PopDirectionalFormatting", "\xe2\x80\xac", "\\xe2\\x80\\xac"},
    {"RightToLeftIsolate", "\xe2\x81\xa7", "\\xe2\\x81\\xa7"},
    {"FirstStrongIsolate", "\xe2\x81\xa8", "\\xe2\\x81\\xa8"},
    {"PopDirectionalIsolate", "\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
    {"ZeroWidthSpace", "\xe2\x80\x8b", "\\xe2\\x80\\x8b"},
    {"SoftHyphen", "\xc2\xad", "\\xc2\\xad"},
    {"ByteOrderMark", "\xef\xbb\xbf", "\\xef\\xbb\\xbf"},
    {"LineSeparator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
    {"TagCharacter", "\xf3\xa0\x80\x81", "\\xf3\\xa0\\x80\\x81"},
    {"NextToFormatRange", "\xe2\x80\x90\xe2\x81\xb0", "\xe2\x80\x90\xe2\x81\xb0"},
    {"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
    {"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"CutSequence", "\xe2\x82", "\\xe2\\x82"},
    {"CutSequenceThenText",
     "\xe2\x82"
     "A",
     "\\xe2\\x82A"},
};

class TerminalText : public testing::TestWithParam<TTerminalCase> {};

TEST_P(TerminalText, ShowsOnlyWhatPrints) {
  const TTerminalCase& c = GetParam();
  EXPECT_EQ(Platform::TerminalText(c.Text), c.Shown);
}

// The window shows a path this way in a box that may be edited, and writes back what it reads.
TEST_P(TerminalText, ReadsBackAsTheBytesItShows) {
  const TTerminalCase& c = GetParam();
  EXPECT_EQ(Platform::BytesFromTerminalText(c.Shown), c.Text);
}

// Only a backslash, x and two hex digits of either case is read as a byte, so "\xE9" becomes one
// byte. "\x4", "\d", "\xg1" and a trailing lone backslash stay as their characters.
TEST(BytesFromTerminalText, TakesWhatIsNoEscapeAsItIs) {
  EXPECT_EQ(Platform::BytesFromTerminalText("\\xE9\\x4\\d\\xg1\\"), "\xe9\\x4\\d\\xg1\\");
}

// Names each case after its Name field, which gtest requires to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SafeText, TerminalText, testing::ValuesIn(TerminalCases),
                         [](auto& I) { return std::string(I.param.Name); });

// With -1 the output has no spaces. With 2 it is parsed back, so the control byte returns as
// itself and only the invalid byte is lost to the replacement.
TEST(JsonText, ReplacesWhatIsNotUtf8AndEscapesControls) {
  const nlohmann::json object = {{"a", "x\xff"
                                       "y\x1b\xe2\x82\xac"}};
  EXPECT_EQ(JsonText(object, -1), "{\"a\":\"x\xef\xbf\xbdy\\u001b\xe2\x82\xac\"}");
  EXPECT_EQ(nlohmann::json::parse(JsonText(object, 2))["a"], "x\xef\xbf\xbdy\x1b\xe2\x82\xac");
}

} // namespace
