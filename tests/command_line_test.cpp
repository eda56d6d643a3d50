#include "command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct TArgsCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::pair<int, std::string>> Bindings;
  std::vector<std::string> Left; // what stays for Qt
  bool Help;
  bool Error;
};

const TArgsCase ArgsCases[] = {
    {"None", {}, {}, {}, false, false},
    {"OneBinding", {"--port", "COM1=/dev/ttyUSB0"}, {{1, "/dev/ttyUSB0"}}, {}, false, false},
    {"EqualsForm", {"--port=COM8=/dev/ttyACM0"}, {{8, "/dev/ttyACM0"}}, {}, false, false},
    {"Repeated",
     {"--port", "COM1=/a", "--port", "COM3=/b"},
     {{1, "/a"}, {3, "/b"}},
     {},
     false,
     false},
    {"PathWithEquals", {"--port", "COM2=/dev/x=y"}, {{2, "/dev/x=y"}}, {}, false, false},
    {"QtOptionsStay",
     {"-platform", "offscreen", "--port", "COM1=/a"},
     {{1, "/a"}},
     {"-platform", "offscreen"},
     false,
     false},
    {"Help", {"--help"}, {}, {}, true, false},
    {"PortNine", {"--port", "COM9=/dev/x"}, {}, {}, false, true},
    {"PortZero", {"--port", "COM0=/dev/x"}, {}, {}, false, true},
    {"NotAPort", {"--port", "LPT1=/dev/x"}, {}, {}, false, true},
    {"EmptyPath", {"--port", "COM1="}, {}, {}, false, true},
    {"NoEquals", {"--port", "COM1"}, {}, {}, false, true},
    {"NoValue", {"--port"}, {}, {}, false, true},
};

class WindowCommandLine : public testing::TestWithParam<TArgsCase> {};

TEST_P(WindowCommandLine, TakesItsOwnOptions) {
  const TArgsCase& c = GetParam();
  std::vector<std::string> storage = {"ups-output"};
  storage.insert(storage.end(), c.Args.begin(), c.Args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = int(storage.size());
  TCommandLine options = TakeCommandLine(argc, argv.data());
  EXPECT_EQ(!options.Error.empty(), c.Error) << options.Error;
  if (c.Error) return;
  EXPECT_EQ(options.Bindings, c.Bindings);
  EXPECT_EQ(options.Help, c.Help);
  std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
  EXPECT_EQ(left, c.Left);
}

INSTANTIATE_TEST_SUITE_P(App, WindowCommandLine, testing::ValuesIn(ArgsCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(WindowCommandLine, TraceIsTakenQtOptionsStay) {
  char program[] = "ups-output", platform[] = "-platform", offscreen[] = "offscreen",
       trace[] = "--trace";
  char* args[] = {program, platform, offscreen, trace, nullptr};
  int argc = 4;
  EXPECT_TRUE(TakeCommandLine(argc, args).Trace);
  EXPECT_EQ(argc, 3);
  EXPECT_EQ(std::string(args[2]), "offscreen");
  char* none[] = {program, nullptr};
  argc = 1;
  EXPECT_FALSE(TakeCommandLine(argc, none).Trace);
}

TEST(WindowCommandLine, LeftOverArgumentsAreNamed) {
  char program[] = "ups-output", option[] = "--bogus", word[] = "extra";
  char* unknown[] = {program, option, nullptr};
  char* positional[] = {program, word, nullptr};
  char* nothing[] = {program, nullptr};
  EXPECT_EQ(LeftOverArgument(2, unknown), "unknown option '--bogus'");
  EXPECT_EQ(LeftOverArgument(2, positional), "unexpected argument 'extra'");
  EXPECT_EQ(LeftOverArgument(1, nothing), "");
}

} // namespace
