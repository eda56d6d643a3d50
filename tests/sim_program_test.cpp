/*
 * Runs ups-sim as a separate program and checks what it shows from outside. It covers help and
 * version text, and how bad options are reported, as TProgramRun results. The later tests keep a
 * TSimProgram running and check the pseudo-terminal path it prints first, and the symbolic link it
 * keeps to that path. They also check how the link behaves across a clean SIGTERM stop, a refused
 * second simulator and a SIGKILL that leaves a stale link.
 */
#include "process_fixture.h"
#include "ricomm.h"
#include "sim_fixture.h"

#include "exchange.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

TEST(SimProgram, HelpVersionAndBadOptions) {
  // Both spellings of help must exit 0 and mention the fault option, its fault names and
  // --version.
  for (const char* option : {"--help", "-h"}) {
    TProgramRun help = RunProgram(UPS_SIM_PATH, {option});
    EXPECT_EQ(help.ExitCode, 0) << option;
    for (const char* text : {"--fault NAME", "echo, baud, chatter", "--version"})
      EXPECT_NE(help.Out.find(text), std::string::npos) << option << " lacks " << text;
  }
  TProgramRun version = RunProgram(UPS_SIM_PATH, {"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "ups-sim " UPS_VERSION "\n");
  // Each complaint in the program's own words, whatever the parser's.
  const struct {
    std::vector<std::string> Args;
    const char* Complaint;
  } bad[] = {{{"--bogus"}, "unknown option '--bogus'"},
             {{"--dialect", "xyz"}, "unknown dialect 'xyz'"},
             {{"--voltage", "70000"}, "voltage '70000' is not a number from 0 to 65535"},
             {{"--fault", "fire"}, "unknown fault 'fire'"},
             {{"--split", "3,,4"}, "--split takes sizes like 3,4, not '3,,4'"},
             {{"--voltage"}, "option '--voltage' needs a value"},
             {{"--quiet", "--gap="}, "option '--gap' needs a value"},
             {{"stray"}, "unexpected argument 'stray'"}};
  // Every bad case exits 2 with nothing on standard output, and standard error holds exactly the
  // complaint followed by the hint to try --help.
  for (const auto& c : bad) {
    TProgramRun run = RunProgram(UPS_SIM_PATH, c.Args);
    EXPECT_EQ(run.ExitCode, 2) << c.Args[0];
    EXPECT_EQ(run.Err, "ups-sim: " + std::string(c.Complaint) + "\nTry 'ups-sim --help'.\n")
        << c.Args[0];
    EXPECT_EQ(run.Out, "") << c.Args[0];
  }
  // A repeated option takes its last value.
  TProgramRun repeated = RunProgram(UPS_SIM_PATH, {"--voltage", "1", "--voltage", "x"});
  // The first value "1" is valid, so the complaint naming 'x' shows the last value replaced it.
  EXPECT_EQ(repeated.Err,
            "ups-sim: voltage 'x' is not a number from 0 to 65535\nTry 'ups-sim --help'.\n");
}

// Returns empty when the path is missing or no symbolic link. Reading one byte less than the
// zeroed buffer keeps the result null-terminated, so targets over 255 bytes come back cut short.
std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  if (readlink(link.c_str(), target, sizeof target - 1) < 0) return {};
  return target;
}

TEST(SimProgram, PrintsItsDeviceFirstAndEndsCleanlyOnSigterm) {
  const std::string link = testing::TempDir() + "ups-sim-link-" + std::to_string(getpid());
  TSimProgram sim(UPS_SIM_PATH,
                  {"--dialect", "hex", "--voltage", "220", "--link", link, "--quiet"});
  const std::string& device = sim.Device();
  // rfind at position 0 is a prefix test: the printed device must be a pseudo-terminal.
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  EXPECT_EQ(LinkTarget(link), device);

  // The UPS answers through the link, and again after the port was closed and reopened.
  TRIComm link1;
  // The second round proves the simulator still answers after the port was closed, and the 220
  // comes from --voltage.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(link1.OpenDevice(link, 2400)) << "round " << round;
    auto reply = RunQuery(link1, upHex);
    ASSERT_TRUE(reply) << "round " << round;
    EXPECT_EQ(reply->Voltage, 220u);
    link1.ClosePort();
  }

  const int status = sim.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  struct stat gone {};
  // lstat, unlike stat, looks at the link itself, so this fails only if the link file still
  // exists.
  EXPECT_NE(lstat(link.c_str(), &gone), 0) << "the link was left behind";
}

TEST(SimProgram, ALinkHeldByARunningSimulatorIsRefusedAStaleOneReplaced) {
  const std::string name = "ups-sim-held-" + std::to_string(getpid());
  const std::string link = testing::TempDir() + name;
  auto first = std::make_unique<TSimProgram>(UPS_SIM_PATH,
                                             std::vector<std::string>{"--link", link, "--quiet"});
  ASSERT_FALSE(first->Device().empty());

  // The same path, also when spelled another way.
  for (const std::string& path : {link, testing::TempDir() + "./" + name}) {
    TProgramRun second = RunProgram(UPS_SIM_PATH, {"--link", path, "--quiet"});
    EXPECT_EQ(second.ExitCode, 2) << path;
    EXPECT_NE(second.Err.find("belongs to another running ups-sim (process " +
                              std::to_string(first->Pid()) + ")"),
              std::string::npos)
        << second.Err;
    EXPECT_EQ(second.Out, "") << "a refused simulator printed a device";
    EXPECT_EQ(LinkTarget(link), first->Device()) << "the refused simulator touched the link";
  }

  // Killed outright, the first leaves its link behind; the next simulator takes it over.
  first->Stop(SIGKILL);
  // SIGKILL gives the simulator no chance to clean up, so its link still points at the dead
  // device.
  ASSERT_EQ(LinkTarget(link), first->Device());
  TSimProgram next(UPS_SIM_PATH, {"--link", link, "--quiet"});
  ASSERT_FALSE(next.Device().empty());
  EXPECT_EQ(LinkTarget(link), next.Device());
  EXPECT_TRUE(WIFEXITED(next.Stop(SIGTERM)));
  // After a SIGTERM stop, the link is gone and LinkTarget yields empty.
  EXPECT_EQ(LinkTarget(link), "");
}

} // namespace
