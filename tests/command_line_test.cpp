/*
 * Tests the command-line parser and the help text. Tables of argument lists are turned into an
 * argv that begins with a program name, then passed to ReadCommandLine. Each result is checked
 * field by field against its case: the port bindings, the help, version and trace flags, the trace
 * file and the arguments left for Qt, or else the exact error message. A separate test reads
 * WindowUsage line by line to check line widths and that every description starts in one shared
 * column.
 */
#include "command_line.h"

#include "terminal_text.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One accepted command line and what parsing it must give. The fields after Qt have defaults, so a
// case sets them in order (Help, Version, Trace, TraceFile) only as far as it needs.
struct TArgsCase {
  const char* Name;
  std::vector<std::string> Args;
  // COM number and device path pairs, in the order the command line gives them; --device always
  // binds COM1.
  std::vector<std::pair<int, std::string>> Bindings;
  // Options given with equals are expected split in two ("-style=fusion" becomes "-style",
  // "fusion"), and "--platform" is expected as "-platform".
  std::vector<std::string> Qt; // what goes on to Qt after the program name
  bool Help = false;
  bool Version = false;
  bool Trace = false;
  std::string TraceFile = {};
};

// Each Name becomes the test's name suffix, so names must be unique identifiers.
const TArgsCase ArgsCases[] = {
    {"None", {}, {}, {}},
    {"OneBinding", {"--port", "COM1=/dev/ttyUSB0"}, {{1, "/dev/ttyUSB0"}}, {}},
    {"EqualsForm", {"--port=COM8=/dev/ttyACM0"}, {{8, "/dev/ttyACM0"}}, {}},
    {"Repeated", {"--port", "COM1=/a", "--port", "COM3=/b"}, {{1, "/a"}, {3, "/b"}}, {}},
    {"PathWithEquals", {"--port", "COM2=/dev/x=y"}, {{2, "/dev/x=y"}}, {}},
    {"PathBytesKept", {"--port", "COM2=/dev/\xff\x1b[2J"}, {{2, "/dev/\xff\x1b[2J"}}, {}},
    {"Device", {"--device", "/dev/ttyUSB0"}, {{1, "/dev/ttyUSB0"}}, {}},
    {"DeviceEqualsForm", {"--device=/dev/ttyACM0"}, {{1, "/dev/ttyACM0"}}, {}},
    {"DeviceWithOtherPorts", {"--port", "COM2=/b", "--device", "/a"}, {{2, "/b"}, {1, "/a"}}, {}},
    {"QtOptionsGoOn",
     {"-platform", "offscreen", "--port", "COM1=/a", "-style=fusion", "-reverse"},
     {{1, "/a"}},
     {"-platform", "offscreen", "-style", "fusion", "-reverse"}},
    {"QtOptionWithTwoDashes", {"--platform", "offscreen"}, {}, {"-platform", "offscreen"}},
    {"Help", {"--help"}, {}, {}, true},
    {"ShortHelp", {"-h"}, {}, {}, true},
    {"HelpWithBindings", {"--help", "--port", "COM1=/a"}, {{1, "/a"}}, {}, true},
    {"Version", {"--version"}, {}, {}, false, true},
    {"Trace",
     {"--trace", "-platform", "offscreen"},
     {},
     {"-platform", "offscreen"},
     false,
     false,
     true},
    {"TraceToAFile", {"--trace", "/tmp/t.log"}, {}, {}, false, false, true, "/tmp/t.log"},
    {"TraceToAFileEqualsForm", {"-trace=/tmp/a=b"}, {}, {}, false, false, true, "/tmp/a=b"},
    {"TraceFileBeforeOtherOptions",
     {"--trace", "t.log", "--port", "COM2=/b", "-platform", "offscreen"},
     {{2, "/b"}},
     {"-platform", "offscreen"},
     false,
     false,
     true,
     "t.log"},
    // The value of another option is not read as --trace, nor what follows it as its file.
    {"DeviceNamedLikeTheOption", {"--device", "--trace"}, {{1, "--trace"}}, {}},
    {"QtValueAfterTrace",
     {"-style", "--trace", "--trace"},
     {},
     {"-style", "--trace"},
     false,
     false,
     true},
};

// The returned pointers point into storage's strings, so storage must outlive them and stay
// unchanged after this call. The program name "ups-output" comes first, as argv[0].
std::vector<const char*> Argv(std::vector<std::string>& storage,
                              const std::vector<std::string>& args) {
  // Reassigning discards what an earlier call left; pointers are taken only after the last change
  // to storage.
  storage = {"ups-output"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  argv.reserve(storage.size());
  for (const std::string& arg : storage)
    argv.push_back(arg.c_str());
  return argv;
}

class WindowCommandLine : public testing::TestWithParam<TArgsCase> {};

TEST_P(WindowCommandLine, ReadsItsOwnOptionsAndHandsOnQts) {
  const TArgsCase& c = GetParam();
  std::vector<std::string> storage;
  const std::vector<const char*> argv = Argv(storage, c.Args);
  // int(argv.size()) plays the role of argc, and it counts the program name.
  const TCommandLine options = ReadCommandLine(int(argv.size()), argv.data());
  // A reported error ends the case here, since the other fields would then be meaningless.
  ASSERT_EQ(options.Error, "");
  EXPECT_EQ(options.Bindings, c.Bindings);
  EXPECT_EQ(options.Help, c.Help);
  EXPECT_EQ(options.Version, c.Version);
  EXPECT_EQ(options.Trace, c.Trace);
  EXPECT_EQ(options.TraceFile, c.TraceFile);
  // QtArguments keeps the program name in front, so the expected list gets it too.
  std::vector<std::string> qt = {"ups-output"};
  qt.insert(qt.end(), c.Qt.begin(), c.Qt.end());
  EXPECT_EQ(options.QtArguments, qt);
}

// The name generator turns each case's Name into its test name, such as
// App/WindowCommandLine.Help.
INSTANTIATE_TEST_SUITE_P(App, WindowCommandLine, testing::ValuesIn(ArgsCases),
                         [](auto& I) { return std::string(I.param.Name); });

// One rejected command line and the exact error message it must produce.
struct TBadArgsCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Error;
};

// Messages are compared verbatim, so any change to the parser's wording must also be made here.
const TBadArgsCase BadArgsCases[] = {
    {"PortNine", {"--port", "COM9=/dev/x"}, "'COM9' is not a port from COM1 to COM8"},
    {"PortZero", {"--port", "COM0=/dev/x"}, "'COM0' is not a port from COM1 to COM8"},
    {"NotAPort", {"--port", "LPT1=/dev/x"}, "'LPT1' is not a port from COM1 to COM8"},
    {"EmptyPath", {"--port", "COM1="}, "--port COM1= names no device"},
    {"NoEquals", {"--port", "COM1"}, "--port takes COMn=PATH, not 'COM1'"},
    {"NoValue", {"--port"}, "missing value after '--port'"},
    {"PortTwice",
     {"--port", "COM1=a", "--port", "COM1=b"},
     "--port binds COM1 twice ('a', then 'b'); give each port once"},
    {"PortTwiceSamePath",
     {"--port", "COM3=/a", "--port=COM3=/a"},
     "--port binds COM3 twice ('/a', then '/a'); give each port once"},
    {"DeviceAndPortCom1",
     {"--port", "COM1=/a", "--device", "/b"},
     "--device binds COM1, which --port binds too ('/a'); give one of them"},
    {"DeviceTwice",
     {"--device", "/a", "--device", "/b"},
     "--device is given more than once; give one device"},
    {"DeviceEmpty", {"--device", ""}, "--device names no device: the path is empty"},
    {"DeviceNoValue", {"--device"}, "missing value after '--device'"},
    {"Unknown", {"--bogus"}, "unknown option '--bogus'"},
    {"UnknownWithValue", {"--bogus=1"}, "unknown option '--bogus=1'"},
    {"UnknownSingleDash", {"-x"}, "unknown option '-x'"},
    {"UnknownAfterGoodOnes", {"--port", "COM1=/a", "-bogus"}, "unknown option '-bogus'"},
    {"Positional", {"extra"}, "unexpected argument 'extra'"},
    {"HelpTakesNoValue", {"--help=yes"}, "unexpected value after '--help'"},
    {"QtFlagTakesNoValue", {"-reverse=1"}, "unexpected value after '-reverse'"},
    {"QtOptionNoValue", {"-platform"}, "missing value after '-platform'"},
    // The argument after an option that takes a value is its value, whatever it looks like.
    {"ValueLooksLikeAnOption", {"--port", "--trace"}, "--port takes COMn=PATH, not '--trace'"},
    // After "--" nothing is an option.
    {"OptionAfterDoubleDash", {"--", "--bogus"}, "unexpected argument '--bogus'"},
    // The unknown option counts first, wherever it stands.
    {"UnknownAfterAnUnexpectedValue", {"--help=1", "--bogus"}, "unknown option '--bogus'"},
    {"TraceFileEmpty", {"--trace="}, "--trace= names no file: the path is empty"},
    {"TraceTwoFiles",
     {"--trace", "a.log", "--trace=b.log"},
     "--trace is given two files ('a.log', then 'b.log'); give one"},
    {"TraceFileThenAnArgument", {"--trace", "a.log", "extra"}, "unexpected argument 'extra'"},
};

class WindowCommandLineError : public testing::TestWithParam<TBadArgsCase> {};

TEST_P(WindowCommandLineError, NamesWhatIsWrong) {
  const TBadArgsCase& c = GetParam();
  std::vector<std::string> storage;
  const std::vector<const char*> argv = Argv(storage, c.Args);
  // Only Error is checked; the other fields of a failed parse are left untested.
  EXPECT_EQ(ReadCommandLine(int(argv.size()), argv.data()).Error, c.Error);
}

INSTANTIATE_TEST_SUITE_P(App, WindowCommandLineError, testing::ValuesIn(BadArgsCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The help is laid out from the options the parser reads: each of them named with its value, its
// description beginning at one column for all and going on under itself, no line wider than 80.
TEST(WindowHelp, ListsEachOptionWithItsDescriptionInOneColumn) {
  const std::string help = WindowUsage();
  std::istringstream lines(help);
  std::vector<std::string> rows; // the option rows and the lines that go on under them
  // Zero means no option row has been seen yet; the first option row sets the column that all the
  // others must match.
  std::size_t column = 0;
  for (std::string line; std::getline(lines, line);) {
    // The width is measured in terminal columns, not bytes.
    EXPECT_LE(Platform::TerminalColumns(line), 80u) << line;
    if (line.starts_with("  -")) {
      // The first double space after the two-space indent ends the option name, and the next
      // non-space is where the description starts. For "  --trace   Write…" the double space is
      // found at 9 and the description starts at 12. An option name with two spaces inside it
      // would throw this off.
      const std::size_t at = line.find_first_not_of(' ', line.find("  ", 2));
      if (column == 0) column = at;
      EXPECT_EQ(at, column) << line;
      rows.push_back(line);
    } else if (!rows.empty() && column > 0 && line.starts_with(std::string(column, ' '))) {
      // The continued text must start exactly at the column, not further in.
      EXPECT_NE(line[column], ' ') << line;
      rows.push_back(line);
    }
  }
  // The leading newline and the trailing space make each name match only as a whole at the start
  // of a line.
  for (const char* name :
       {"  --port COMn=PATH ", "  --device PATH ", "  --trace ", "  -h, --help ", "  --version "})
    EXPECT_NE(help.find(std::string("\n") + name), std::string::npos) << name << " in\n" << help;
  // The description of --port is wrapped, not cut: its last words are there.
  EXPECT_NE(help.find("else /dev/ttyS(n-1))"), std::string::npos) << help;
  // Qt's options are listed in the help as well; the comma and the final ".\n" check that the list
  // continues after the geometry option and ends its line at -reverse.
  EXPECT_NE(help.find("-qwindowgeometry GEOMETRY,"), std::string::npos) << help;
  EXPECT_NE(help.find("-reverse.\n"), std::string::npos) << help;
  // The option rows plus their continuation lines must number more than five.
  EXPECT_GT(rows.size(), 5u) << "no description goes on under itself:\n" << help;
}

} // namespace
