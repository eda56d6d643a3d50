#include "safe_text.h"

#include <gtest/gtest.h>

namespace {

struct TTerminalCase {
  const char* Name;
  std::string Text;
  std::string Shown;
};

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

TEST(BytesFromTerminalText, TakesWhatIsNoEscapeAsItIs) {
  EXPECT_EQ(Platform::BytesFromTerminalText("\\xE9\\x4\\d\\xg1\\"), "\xe9\\x4\\d\\xg1\\");
}

INSTANTIATE_TEST_SUITE_P(SafeText, TerminalText, testing::ValuesIn(TerminalCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(JsonText, ReplacesWhatIsNotUtf8AndEscapesControls) {
  const nlohmann::json object = {{"a", "x\xff"
                                       "y\x1b\xe2\x82\xac"}};
  EXPECT_EQ(JsonText(object, -1), "{\"a\":\"x\xef\xbf\xbdy\\u001b\xe2\x82\xac\"}");
  EXPECT_EQ(nlohmann::json::parse(JsonText(object, 2))["a"], "x\xef\xbf\xbdy\x1b\xe2\x82\xac");
}

} // namespace
