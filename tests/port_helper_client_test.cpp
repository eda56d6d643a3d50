// The programs open a device the user may not open through the port helper: the helper and
// polkitd on a private system bus, the simulator on a pseudo-terminal of root's (mode 0600), and
// the programs run as a user made for the run, who is in no group that could open it.
#include "accounts.h"
#include "private_system_bus.h"
#include "process_fixture.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

bool NeedsRoot() {
  if (geteuid() == 0) return false;
  if (std::getenv("CI")) ADD_FAILURE() << "CI runs the port helper's tests as root";
  return true;
}

// The device the simulator's path leads to, made root's alone.
std::string RootOnly(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return path;
  EXPECT_EQ(chown(resolved, 0, 0), 0);
  EXPECT_EQ(chmod(resolved, 0600), 0);
  return resolved;
}

std::unique_ptr<TPrivateSystemBus> StartBus(TPolkitAnswer answer,
                                            const std::string& password = "") {
  auto bus = std::make_unique<TPrivateSystemBus>(TSystemBusOptions{.Helper = UPS_PORT_HELPER,
                                                                   .HelperFiles = UPS_HELPER_FILES,
                                                                   .Answer = answer,
                                                                   .Password = password});
  if (!bus->Ready())
    ADD_FAILURE() << bus->Error();
  else if (!bus->AllowPseudoTerminals())
    ADD_FAILURE() << "cannot write the helper's settings";
  return bus;
}

// The command-line program as the test user, stdin on /dev/null: no terminal, no text agent.
TProgramRun CliAs(const TPrivateSystemBus& bus, std::vector<std::string> args,
                  std::vector<std::string> env = {}) {
  args.insert(args.begin(), UPS_CLI_PATH);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  TProgramRun run = RunProgramWith("/usr/bin/setpriv", bus.AsUser(args),
                                   {.StdinFd = null, .NewSession = true, .Env = std::move(env)});
  close(null);
  return run;
}

TEST(PortHelperClient, GrantedUserDetectsAndSetsThroughTheHelper) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  auto bus = StartBus(TPolkitAnswer::Grant);
  ASSERT_TRUE(bus->Ready());
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string device = RootOnly(ups.Sim().DevicePath());

  TProgramRun detect = CliAs(*bus, {"detect", "--device", device, "--trace"});
  EXPECT_EQ(detect.ExitCode, 0) << detect.Out << detect.Err << bus->Log();
  EXPECT_NE(detect.Out.find("Present output voltage: 230 V"), std::string::npos) << detect.Out;
  EXPECT_NE(detect.Err.find(device + " opened at "), std::string::npos) << detect.Err;
  EXPECT_NE(detect.Err.find("; opened through the port helper"), std::string::npos) << detect.Err;

  // A scan's detection runs in a child process of its own, which asks the helper as well.
  TProgramRun scan = CliAs(*bus, {"scan", device, "--json"});
  EXPECT_EQ(scan.ExitCode, 0) << scan.Out << scan.Err;
  const json scanned = json::parse(scan.Out, nullptr, false);
  ASSERT_FALSE(scanned.is_discarded()) << scan.Out;
  ASSERT_EQ(scanned["devices"].size(), 1u) << scan.Out;
  EXPECT_EQ(scanned["devices"][0]["outcome"], "found") << scan.Out;

  TProgramRun set = CliAs(*bus, {"set", "220", "--yes", "--device", device});
  EXPECT_EQ(set.ExitCode, 0) << set.Out << set.Err;
  EXPECT_NE(set.Out.find("has accepted 220 V."), std::string::npos) << set.Out;
  bool setSent = false;
  for (const auto& frame : ups.Sim().FramesReceived())
    setSent = setSent || HexBytes(frame) == HexBytes(Bytes("~00S011PAR000300DC"));
  EXPECT_TRUE(setSent);
}

struct TRefusalCase {
  const char* Name;
  TPolkitAnswer Answer;
  bool DialoutDevice; // the device is the dialout group's (0660), else root's alone (0600)
  const char* Advice;
};

// A rule that says no, and the action's defaults, which want a password no agent is there to
// take: both are a permission refused, with the advice as before the helper (the group to join
// where the group may use the device), and the UPS hears nothing.
const TRefusalCase RefusalCases[] = {
    {"RuleRefuses", TPolkitAnswer::Refuse, false, "Access must be granted by the administrator"},
    {"NoAgentForThePassword", TPolkitAnswer::Default, false,
     "Access must be granted by the administrator"},
    {"DialoutAdvice", TPolkitAnswer::Refuse, true,
     "Members of the group dialout may use it: join it with sudo adduser $USER dialout"},
};

class PortHelperRefusal : public testing::TestWithParam<TRefusalCase> {};

TEST_P(PortHelperRefusal, ExitsFourAndNothingReachesTheDevice) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  const TRefusalCase& c = GetParam();
  auto bus = StartBus(c.Answer);
  ASSERT_TRUE(bus->Ready());
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string device = RootOnly(ups.Sim().DevicePath());
  if (c.DialoutDevice) {
    const std::optional<gid_t> dialout = Platform::GroupId("dialout");
    ASSERT_TRUE(dialout) << "no group dialout";
    ASSERT_EQ(chown(device.c_str(), 0, *dialout), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  }
  TProgramRun run = CliAs(*bus, {"detect", "--device", device, "--json"});
  EXPECT_EQ(run.ExitCode, 4) << run.Out << run.Err << bus->Log();
  const json report = json::parse(run.Out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Out;
  EXPECT_EQ(report.value("outcome", ""), "port-error");
  const std::string message = report.value("message", "");
  EXPECT_NE(message.find("Permission denied on " + device), std::string::npos) << message;
  EXPECT_NE(message.find(c.Advice), std::string::npos) << message;
  EXPECT_NE(message.find("The port helper was asked to open it and refused: this user was not "
                         "authorised"),
            std::string::npos)
      << message;
  // The scan tells it of the device as detect does.
  TProgramRun scan = CliAs(*bus, {"scan", device, "--json"});
  EXPECT_EQ(scan.ExitCode, 4) << scan.Out << scan.Err;
  const json scanned = json::parse(scan.Out, nullptr, false);
  ASSERT_FALSE(scanned.is_discarded()) << scan.Out;
  ASSERT_EQ(scanned["devices"].size(), 1u) << scan.Out;
  EXPECT_EQ(scanned["devices"][0]["outcome"], "port-error") << scan.Out;
  EXPECT_NE(scanned["devices"][0]
                .value("message", "")
                .find("The port helper was asked to open it "
                      "and refused"),
            std::string::npos)
      << scan.Out;
  EXPECT_EQ(ups.Sim().BytesReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PortHelperClient, PortHelperRefusal, testing::ValuesIn(RefusalCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The command-line program on a pseudo-terminal of its own, as a person runs it: every prompt
// for a password gets password, and everything it and the text agent write is kept.
struct TTerminalRun {
  int ExitCode = -1;
  std::string Screen;
  int Prompts = 0;
};

TTerminalRun CliOnTerminalAs(const TPrivateSystemBus& bus, const std::vector<std::string>& args,
                             const std::string& password) {
  TTerminalRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  // setsid --ctty makes the terminal on its standard input the program's controlling one.
  std::vector<std::string> argv{"/usr/bin/setsid", "--ctty", "/usr/bin/setpriv"};
  std::vector<std::string> user = bus.AsUser(args);
  argv.insert(argv.end(), user.begin(), user.end());
  const std::vector<char*> pointers = ExecVector(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (spawned != 0) {
    close(master);
    return run;
  }
  // Until the program and its agent have closed the terminal (EIO on the master).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::size_t answered = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bound - std::chrono::steady_clock::now());
    pollfd watch{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&watch, 1, int(left.count())) <= 0) break;
    char buffer[1024];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    run.Screen.append(buffer, std::size_t(got));
    // A prompt ends in "Password: " (with the user's name or not).
    const std::size_t prompt = run.Screen.find("assword:", answered);
    if (prompt != std::string::npos) {
      answered = prompt + 8;
      ++run.Prompts;
      // Typed once the agent has turned echo off, as a person would see it do: what comes
      // before may be flushed with the change.
      termios mode{};
      while (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) &&
             std::chrono::steady_clock::now() < bound)
        usleep(10000);
      const std::string line = password + "\n";
      if (write(master, line.data(), line.size()) != ssize_t(line.size())) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

struct TPasswordCase {
  const char* Name;
  const char* Typed;
  int ExitCode;
  const char* Shown; // on the terminal afterwards
  bool BytesReachTheUps;
};

const TPasswordCase PasswordCases[] = {
    {"Right", "s3cret-Port", 0, "Present output voltage: 230 V", true},
    {"Wrong", "not-the-password", 4, "The port helper was asked to open it and refused", false},
};

class PortHelperPassword : public testing::TestWithParam<TPasswordCase> {};

TEST_P(PortHelperPassword, TypedIntoTheTextAgent) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  const TPasswordCase& c = GetParam();
  auto bus = StartBus(TPolkitAnswer::AuthenticateSelf, "s3cret-Port");
  ASSERT_TRUE(bus->Ready());
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string device = RootOnly(ups.Sim().DevicePath());
  const TTerminalRun run =
      CliOnTerminalAs(*bus, {UPS_CLI_PATH, "detect", "--device", device}, c.Typed);
  EXPECT_GE(run.Prompts, 1) << run.Screen << bus->Log();
  EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Screen << bus->Log();
  EXPECT_NE(run.Screen.find(c.Shown), std::string::npos) << run.Screen;
  EXPECT_EQ(ups.Sim().BytesReceived() > 0, c.BytesReachTheUps);
}

INSTANTIATE_TEST_SUITE_P(PortHelperClient, PortHelperPassword, testing::ValuesIn(PasswordCases),
                         [](auto& I) { return std::string(I.param.Name); });

// A scan's detections run at once, each in a child process: their prompts come one after the
// other, each answered before the next begins, never two agents on one terminal.
TEST(PortHelperClient, AScansPromptsTakeTurns) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  auto bus = StartBus(TPolkitAnswer::AuthenticateSelf, "s3cret-Port");
  ASSERT_TRUE(bus->Ready());
  TSimPort first({.Dialect = upPar, .Voltage = 230}, 1);
  TSimPort second({.Dialect = upHex, .Voltage = 220}, 2);
  const std::string one = RootOnly(first.Sim().DevicePath());
  const std::string two = RootOnly(second.Sim().DevicePath());
  const TTerminalRun run = CliOnTerminalAs(*bus, {UPS_CLI_PATH, "scan", one, two}, "s3cret-Port");
  EXPECT_EQ(run.ExitCode, 0) << run.Screen << bus->Log();
  EXPECT_EQ(run.Prompts, 2) << run.Screen;
  EXPECT_NE(run.Screen.find("2 UPSes found on 2 devices."), std::string::npos) << run.Screen;
  const std::string header = "==== AUTHENTICATING FOR";
  const std::size_t begun = run.Screen.find(header);
  const std::size_t done = run.Screen.find("==== AUTHENTICATION COMPLETE");
  const std::size_t next = run.Screen.find(header, begun + 1);
  ASSERT_NE(next, std::string::npos) << run.Screen;
  EXPECT_LT(done, next) << "the second prompt began before the first was answered:\n" << run.Screen;
}

// ports tells each entry's access: the user's own terminal "yes", root's "helper" where polkit
// would grant it (at once or after a password) and "no" where it refuses or no helper is there.
struct TAccessCase {
  const char* Name;
  TPolkitAnswer Answer;
  bool HelperOnBus;
  const char* RootsDevice;
};

const TAccessCase AccessCases[] = {
    {"Granted", TPolkitAnswer::Grant, true, "helper"},
    {"AfterAPassword", TPolkitAnswer::Default, true, "helper"},
    {"Refused", TPolkitAnswer::Refuse, true, "no"},
    {"NoHelperOnTheBus", TPolkitAnswer::Grant, false, "no"},
};

class PortsAccess : public testing::TestWithParam<TAccessCase> {};

TEST_P(PortsAccess, TellsYesHelperOrNo) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  const TAccessCase& c = GetParam();
  auto bus = StartBus(c.Answer);
  ASSERT_TRUE(bus->Ready());
  int masters[2], slaves[2];
  char names[2][64] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(openpty(&masters[i], &slaves[i], nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ttyname_r(slaves[i], names[i], sizeof names[i]), 0);
  }
  RootOnly(names[0]);
  ASSERT_EQ(chown(names[1], bus->Uid(), bus->Gid()), 0);
  ASSERT_EQ(chmod(names[1], 0600), 0);
  // The user's own bindings file binds COM1 and COM2 to the two terminals.
  const std::string home = bus->Folder() + "/home";
  std::filesystem::create_directories(home + "/ups-output");
  {
    std::ofstream file(home + "/ups-output/ports.conf");
    file << "COM1 = " << names[0] << "\nCOM2 = " << names[1] << "\n";
  }
  for (const std::string& path : {home, home + "/ups-output", home + "/ups-output/ports.conf"})
    ASSERT_EQ(chown(path.c_str(), bus->Uid(), bus->Gid()), 0);
  std::vector<std::string> env{"HOME=" + home, "XDG_CONFIG_HOME=" + home};
  if (!c.HelperOnBus) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/no-bus");
  const TProgramRun run = CliAs(*bus, {"ports", "--json"}, env);
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  const json report = json::parse(run.Out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.Out;
  ASSERT_GE(report["entries"].size(), 3u) << run.Out;
  EXPECT_EQ(report["entries"][0]["path"], names[0]);
  EXPECT_EQ(report["entries"][0]["access"], c.RootsDevice) << run.Out << bus->Log();
  EXPECT_EQ(report["entries"][1]["access"], "yes") << run.Out;
  // A path that leads nowhere has no access to tell (COM3 opens /dev/ttyS2 by default).
  if (!report["entries"][2]["exists"].get<bool>()) {
    EXPECT_TRUE(report["entries"][2]["access"].is_null()) << run.Out;
  }

  const TProgramRun text = CliAs(*bus, {"ports"}, env);
  const std::string word = std::string(c.RootsDevice) == "helper" ? "through the helper" : "no";
  const std::size_t row = text.Out.find(std::string("COM1  ") + names[0]);
  ASSERT_NE(row, std::string::npos) << text.Out;
  const std::string line = text.Out.substr(row, text.Out.find('\n', row) - row);
  EXPECT_NE(line.find("  " + word + "  "), std::string::npos) << line;
  for (int i = 0; i < 2; ++i) {
    close(masters[i]);
    close(slaves[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(PortHelperClient, PortsAccess, testing::ValuesIn(AccessCases),
                         [](auto& I) { return std::string(I.param.Name); });

#ifdef UPS_HELPER_WINDOW_RUN
// The window relies on the desktop's agent, which a granting rule leaves nothing to ask.
TEST(PortHelperClient, GrantedUserDetectsAndSetsInTheWindow) {
  if (NeedsRoot()) GTEST_SKIP() << "needs root: a private system bus with polkitd and a user";
  auto bus = StartBus(TPolkitAnswer::Grant);
  ASSERT_TRUE(bus->Ready());
  TSimPort ups({.Dialect = upPar, .Voltage = 230});
  const std::string device = RootOnly(ups.Sim().DevicePath());
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const TProgramRun run =
      RunProgramWith("/usr/bin/setpriv", bus->AsUser({UPS_HELPER_WINDOW_RUN, device, "220"}),
                     {.StdinFd = null, .NewSession = true, .Env = {"QT_QPA_PLATFORM=offscreen"}});
  close(null);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("connected: yes\noffered: yes\n"), std::string::npos)
      << run.Out << run.Err << bus->Log();
  EXPECT_NE(run.Out.find("box: The change has been accepted!"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("has accepted 220 V."), std::string::npos) << run.Out;
  bool setSent = false;
  for (const auto& frame : ups.Sim().FramesReceived())
    setSent = setSent || HexBytes(frame) == HexBytes(Bytes("~00S011PAR000300DC"));
  EXPECT_TRUE(setSent);
}
#endif

} // namespace
