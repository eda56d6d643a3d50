// The window program as a person starts it: options, no display, signals.
#include "process_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The window program every test here starts, as the build names it.
const std::string Window = UPS_WINDOW_PATH;

// Sets or clears environment variables for the programs a test starts, and puts them back.
class TScopedEnv {
public:
  TScopedEnv() = default;
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  // Restores in reverse order of Set, so a variable set twice ends at the value it had before the
  // first Set.
  ~TScopedEnv() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
      Apply(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
  }
  // value null: the variable is cleared.
  void Set(const char* name, const char* value) {
    // The old value is read before Apply changes it; nullopt marks a variable that was absent, so
    // the destructor unsets it rather than setting it empty.
    const char* old = std::getenv(name);
    FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }
  // No display of any kind, as under a service or an ssh session without forwarding.
  void NoDisplay() {
    // QT_QPA_PLATFORM is cleared too, so a platform inherited from the test's own process cannot
    // let the window start.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
      Set(name, nullptr);
  }

private:
  // A null value unsets the variable; otherwise setenv overwrites any value already there.
  static void Apply(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Each name with the value it had before its Set, in the order of the calls.
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// Table cases print as their name.
template <typename TCase>
requires requires(const TCase& c) {
  // Any case type with a Name member qualifies, so gtest prints a failing case by its name rather
  // than as raw bytes.
  c.Name;
}
void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.Name;
}

// The text after the last space, once trailing line breaks are gone: "a b\n" gives "b". With no
// space, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned.
std::string LastWord(std::string text) {
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text.substr(text.rfind(' ') + 1);
}

TEST(WindowProgram, HelpAndVersionNeedNoDisplay) {
  TScopedEnv env;
  env.NoDisplay();
  // Both spellings of help must work with every display cleared.
  for (const char* help : {"--help", "-h"}) {
    const TProgramRun run = RunProgram(Window, {help});
    EXPECT_EQ(run.ExitCode, 0) << help << ": " << run.Err;
    // rfind with position 0 checks that the output begins with the usage line.
    EXPECT_EQ(run.Out.rfind("Usage: ups-output [--port COMn=PATH]... [--device PATH]", 0), 0u)
        << run.Out;
    for (const char* option : {"--port COMn=PATH", "--device PATH", "--version", "ups-output-cli"})
      EXPECT_NE(run.Out.find(option), std::string::npos) << help << " does not mention " << option;
    EXPECT_EQ(run.Err, "");
  }
  const TProgramRun version = RunProgram(Window, {"--version"});
  EXPECT_EQ(version.ExitCode, 0) << version.Err;
  EXPECT_EQ(version.Out, "ups-output " UPS_VERSION "\n") << "not the package's version";
  EXPECT_EQ(version.Err, "");
  const TProgramRun cli = RunProgram(UPS_CLI_PATH, {"--version"});
  // The window and the command-line program must report the same version word, made of digits and
  // dots only.
  EXPECT_EQ(LastWord(version.Out), LastWord(cli.Out)) << "the two programs give other versions";
  EXPECT_EQ(LastWord(version.Out).find_first_not_of("0123456789."), std::string::npos);
}

struct TBadOptionCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Line; // the first line on stderr, after "ups-output: "
};

const TBadOptionCase BadOptionCases[] = {
    {"PortBoundTwice",
     {"--port", "COM1=a", "--port", "COM1=b"},
     "--port binds COM1 twice ('a', then 'b'); give each port once"},
    {"DeviceWithPortCom1",
     {"--device", "/dev/ttyUSB0", "--port", "COM1=/dev/ttyS0"},
     "--device binds COM1, which --port binds too ('/dev/ttyS0'); give one of them"},
    {"Unknown", {"--bogus"}, "unknown option '--bogus'"},
    {"Positional", {"COM1"}, "unexpected argument 'COM1'"},
    {"PortOutOfRange", {"--port", "COM9=/dev/ttyS8"}, "'COM9' is not a port from COM1 to COM8"},
    // What the terminal would obey is shown escaped; other UTF-8 text stays as it is.
    {"ControlBytesEscaped",
     {"--port", "COM1\x1b[2J\x07=/x"},
     "'COM1\\x1b[2J\\x07' is not a port from COM1 to COM8"},
    {"C1ControlAndBadUtf8Escaped",
     {"--b\xc3\xb6gus\xc2\x9b\xff"},
     "unknown option '--b\xc3\xb6gus\\xc2\\x9b\\xff'"},
    // A backslash typed is doubled, so that it cannot pass for an escaped byte.
    {"BackslashDoubled",
     {"--port", "COM1\\x1b=/x"},
     "'COM1\\\\x1b' is not a port from COM1 to COM8"},
};

class WindowProgramBadOption : public testing::TestWithParam<TBadOptionCase> {};

// A bad option is refused before any display is looked for, so it must work with none.
TEST_P(WindowProgramBadOption, ExitsTwoWithOneClearLineAndNeedsNoDisplay) {
  const TBadOptionCase& c = GetParam();
  TScopedEnv env;
  env.NoDisplay();
  const TProgramRun run = RunProgram(Window, c.Args);
  EXPECT_EQ(run.ExitCode, 2);
  // Exactly two lines on stderr, the second pointing to --help, and nothing on stdout.
  EXPECT_EQ(run.Err, "ups-output: " + std::string(c.Line) + "\nTry 'ups-output --help'.\n");
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(App, WindowProgramBadOption, testing::ValuesIn(BadOptionCases),
                         [](auto& I) { return std::string(I.param.Name); });

struct TNoDisplayCase {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> Env; // set after every display is cleared
  std::vector<std::string> Args;
};

// An empty DISPLAY counts as none; asking for X11 with no DISPLAY, or by option while only Wayland
// is set, must still give the message rather than Qt's abort.
const TNoDisplayCase NoDisplayCases[] = {
    {"NothingSet", {}, {}},
    {"EmptyDisplay", {{"DISPLAY", ""}}, {}},
    {"X11AskedForWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, {}},
    {"X11OptionWithOnlyWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"-platform", "xcb"}},
    {"WithABinding", {}, {"--device", "/dev/ttyUSB0"}},
};

class WindowProgramNoDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(WindowProgramNoDisplay, SaysSoAndPointsToTheCli) {
  const TNoDisplayCase& c = GetParam();
  TScopedEnv env;
  env.NoDisplay();
  for (const auto& [name, value] : c.Env)
    env.Set(name, value);
  const TProgramRun run = RunProgram(Window, c.Args);
  // Exit code 1 shows the program caught the missing display itself; an abort from Qt would end
  // differently.
  EXPECT_EQ(run.ExitCode, 1) << "Qt was left to abort: " << run.Err;
  EXPECT_EQ(run.Err, "ups-output: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), "
                     "so the window cannot be shown. ups-output-cli does the same jobs without a "
                     "display: see 'ups-output-cli --help'.\n");
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(App, WindowProgramNoDisplay, testing::ValuesIn(NoDisplayCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A display named with no server behind it: Qt's own account, then ours, and no abort.
TEST(WindowProgram, UnreachableDisplayIsToldNotAborted) {
  TScopedEnv env;
  env.NoDisplay();
  env.Set("DISPLAY", ":4711");
  const TProgramRun run = RunProgram(Window, {});
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  const std::string ours =
      "ups-output: the display could not be opened (see above), so the window cannot be shown. "
      "ups-output-cli does the same jobs without a display: see 'ups-output-cli --help'.\n";
  // Asserted first, so the substr below never gets a start beyond the end of Err, where it would
  // throw.
  ASSERT_GE(run.Err.size(), ours.size()) << run.Err;
  // The program's own message must end stderr, after the lines Qt wrote about the display.
  EXPECT_EQ(run.Err.substr(run.Err.size() - ours.size()), ours);
  EXPECT_NE(run.Err.find(":4711"), std::string::npos) << "Qt's account names the display";
  EXPECT_EQ(run.Out, "");
}

// The signals a process catches, from /proc: bit N-1 stands for signal N.
unsigned long long CaughtSignals(pid_t pid) {
  // /proc/<pid>/status has a SigCgt line whose hexadecimal mask lists the signals the process has
  // handlers for.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  // Zero when the line cannot be read, so the caller's poll keeps waiting until its deadline.
  return 0;
}

TEST(WindowProgram, OffscreenWindowQuitsOnEachSignalWith128PlusIt) {
  TScopedEnv env;
  env.NoDisplay();
  // Offscreen lets the window start with every real display cleared.
  env.Set("QT_QPA_PLATFORM", "offscreen");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output of the window goes to /dev/null so that it does not mix into the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = Window;
    // posix_spawn takes non-const argv strings, hence the copy held in program.
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // environ carries the variables TScopedEnv set for this test.
    ASSERT_EQ(posix_spawn(&pid, Window.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The window is up once it catches the signals; until then a signal would simply kill it.
    const unsigned long long wanted =
        (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms, for up to 20 s, until all three signals have handlers.
    while ((CaughtSignals(pid) & wanted) != wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only an expectation, so the signal is still sent and the child still reaped if the wait
    // timed out.
    EXPECT_EQ(CaughtSignals(pid) & wanted, wanted) << "the window never caught the signals";
    kill(pid, signal);
    int status = 0;
    // Reaps the child, so no zombie is left between loop passes.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit shows the handler ran; an uncaught signal would have ended the process by the
    // signal itself.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal << " killed the window outright";
    // The shell convention: SIGTERM, 15 on Linux, must give exit code 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  }
}

} // namespace
