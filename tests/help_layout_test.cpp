// The help as laid out for a terminal: a column is a character, however many bytes of UTF-8 it
// takes, so that a translated help keeps to the terminal's width and to its own columns.
#include "help_layout.h"

#include <gtest/gtest.h>

namespace {

// text with each character of more than one byte made an ASCII "x": as wide on a terminal.
std::string InAscii(const std::string& text) {
  std::string ascii;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ascii += text[i];
    } else if ((c & 0xC0) != 0x80) {
      ascii += 'x';
    }
  }
  return ascii;
}

// A command described in German: letters of two bytes (ä, ß), and a sign of three (€).
constexpr const char* Description =
    "Sucht die USV und sendet die Spannung, wenn sie angeboten wird; größere Geräte "
    "brauchen länger, und jede Änderung kostet 0 €.";
constexpr const char* OptionDescription = "die Spannung für die Ausgänge, in Volt, höchstens zwei";

TEST(HelpLayout, ACharacterOfSeveralBytesTakesOneColumn) {
  for (const std::size_t width : {40, 60, 80}) {
    EXPECT_EQ(InAscii(Wrapped(Description, width, "Verwendung: ", 12)),
              Wrapped(InAscii(Description), width, "Verwendung: ", 12))
        << width << " columns";

    const auto helpOf = [width](const std::string& description, const std::string& option) {
      CLI::App program("", "ups-output-cli");
      CLI::App* command = program.add_subcommand("set", description);
      std::string volts;
      command->add_option("VOLTS", volts, option);
      return CommandHelp(program, *command, width);
    };
    EXPECT_EQ(InAscii(helpOf(Description, OptionDescription)),
              helpOf(InAscii(Description), InAscii(OptionDescription)))
        << width << " columns";
  }
}

// Each code's text wraps under itself, at the code's own width; a text that holds what once
// read as another entry ("  7  ...") or a heading stays one text.
TEST(HelpLayout, EachExitCodeWrapsUnderItsOwnText) {
  const CLI::App program("Finds the UPS.", "ups-output-cli");
  const std::string help =
      ProgramHelp(program,
                  {{},
                   {{"4", "the port cannot be opened (scan: no device could be)"},
                    {"128+N", "ended by signal N\n  7  not an entry\nExamples: not a heading"}}},
                  40);
  const std::size_t at = help.find("Exit codes:\n");
  ASSERT_NE(at, std::string::npos) << help;
  EXPECT_EQ(help.substr(at), "Exit codes:\n"
                             "  4  the port cannot be opened (scan: no\n"
                             "     device could be)\n"
                             "  128+N  ended by signal N\n"
                             "         7 not an entry\n"
                             "         Examples: not a heading\n");
}

} // namespace
