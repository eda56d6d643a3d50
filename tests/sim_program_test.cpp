#include "process_fixture.h"
#include "ricomm.h"
#include "sim_fixture.h"

#include "exchange.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

TEST(SimProgram, HelpAndBadOptions) {
  TProgramRun help = RunProgram(UPS_SIM_PATH, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("--fault NAME"), std::string::npos);
  const std::vector<std::string> bad[] = {{"--bogus"},
                                          {"--dialect", "xyz"},
                                          {"--voltage", "70000"},
                                          {"--fault", "fire"},
                                          {"--split", "3,,4"},
                                          {"--voltage"},
                                          {"stray"}};
  for (const auto& args : bad) {
    TProgramRun run = RunProgram(UPS_SIM_PATH, args);
    EXPECT_EQ(run.ExitCode, 2) << args[0];
    EXPECT_NE(run.Err.find("ups-sim: "), std::string::npos) << args[0] << ": " << run.Err;
  }
}

TEST(SimProgram, PrintsItsDeviceFirstAndEndsCleanlyOnSigterm) {
  const std::string link = testing::TempDir() + "ups-sim-link-" + std::to_string(getpid());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {UPS_SIM_PATH, "--dialect", "hex", "--voltage",
                                   "220",        "--link",    link,  "--quiet"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, UPS_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, stream));
  std::string device(line);
  device.pop_back(); // the newline
  EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(device, target);

  // The UPS answers through the link, and again after the port was closed and reopened.
  Serial::BindPort(1, link);
  TRIComm link1;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(link1.OpenPort(1, 2400)) << "round " << round;
    auto reply = RunQuery(link1, upHex);
    ASSERT_TRUE(reply) << "round " << round;
    EXPECT_EQ(reply->Voltage, 220u);
    link1.ClosePort();
  }
  Serial::UnbindPorts();

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  struct stat gone {};
  EXPECT_NE(lstat(link.c_str(), &gone), 0) << "the link was left behind";
  std::fclose(stream);
}

} // namespace
