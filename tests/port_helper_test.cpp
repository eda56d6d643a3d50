// The port helper as its callers meet it: started by a system bus of the test's own, asking real
// polkitd, called by a user made for the run who may not open the device alone.
#include "private_system_bus.h"
#include "process_fixture.h"
#include "terminal_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

#define NEEDS_ROOT()                                                                               \
  do {                                                                                             \
    if (geteuid() != 0) {                                                                          \
      if (std::getenv("CI")) FAIL() << "CI runs the tests as root";                                \
      GTEST_SKIP() << "needs root";                                                                \
    }                                                                                              \
  } while (false)

// A pseudo-terminal that only root may open, as a serial device is to a user outside dialout.
struct TRootsTerminal {
  int Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::string Slave;
  TRootsTerminal() {
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) Slave = ptsname(Master);
    if (!Slave.empty()) chmod(Slave.c_str(), 0600);
  }
  ~TRootsTerminal() { close(Master); }
  // Whatever reached the device; "" when nothing did.
  std::string Received(int timeoutMs) const {
    std::string got;
    pollfd ready{.fd = Master, .events = POLLIN};
    char buffer[256];
    while (poll(&ready, 1, got.empty() ? timeoutMs : 100) == 1) {
      const ssize_t n = read(Master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// A fresh folder under /dev/shm, the one place below /dev where a test may make what it likes;
// removed with everything in it afterwards.
struct TDevFolder {
  std::string Path;
  TDevFolder() {
    char name[] = "/dev/shm/ups-test-XXXXXX";
    if (mkdtemp(name)) Path = name;
  }
  ~TDevFolder() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TDevFolder(const TDevFolder&) = delete;
  TDevFolder& operator=(const TDevFolder&) = delete;
};

TSystemBusOptions Options(TPolkitAnswer answer) {
  return {.Helper = UPS_PORT_HELPER, .HelperFiles = UPS_HELPER_FILES, .Answer = answer};
}

// port_helper_call as the test user, with args.
TProgramRun Call(const TPrivateSystemBus& bus, std::vector<std::string> args) {
  args.insert(args.begin(), UPS_PORT_HELPER_CALL);
  return RunProgram("/usr/bin/setpriv", bus.AsUser(args));
}

TEST(PortHelper, AGrantedCallerIsHandedTheDeviceItMayNotOpenAlone) {
  NEEDS_ROOT();
  const TPrivateSystemBus bus(Options(TPolkitAnswer::Grant));
  ASSERT_TRUE(bus.Ready()) << bus.Error();
  ASSERT_TRUE(bus.AllowPseudoTerminals());
  const TRootsTerminal device;
  ASSERT_FALSE(device.Slave.empty());
  const TDevFolder dev;
  ASSERT_FALSE(dev.Path.empty()) << "cannot make a folder under /dev/shm";
  const std::string link = dev.Path + "/ups";
  std::filesystem::create_symlink(device.Slave, link);

  const TProgramRun alone = Call(bus, {"--direct", device.Slave});
  EXPECT_EQ(alone.Out, device.Slave + ": EACCES\n");

  struct stat info {};
  ASSERT_EQ(stat(device.Slave.c_str(), &info), 0);
  const std::string number =
      std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  const TProgramRun run = Call(bus, {"--write", "Q1\r", link});
  EXPECT_EQ(run.ExitCode, 0) << run.Err << bus.Log();
  EXPECT_EQ(run.Out, link + ": descriptor O_RDWR|O_NONBLOCK tty " + number + "\n") << bus.Log();
  EXPECT_EQ(device.Received(5000), "Q1\r");

  // Anyone may look at the helper; nothing but OpenPort may be called on it.
  const TProgramRun introspect =
      RunProgram("/usr/bin/setpriv",
                 bus.AsUser({"/usr/bin/busctl", "--system", "introspect",
                             "invalid.ups_output.PortHelper1", "/invalid/ups_output/PortHelper1"}));
  EXPECT_EQ(introspect.ExitCode, 0) << introspect.Err;
  EXPECT_NE(introspect.Out.find(".OpenPort"), std::string::npos) << introspect.Out;
  const TProgramRun ping = RunProgram(
      "/usr/bin/setpriv",
      bus.AsUser({"/usr/bin/busctl", "--system", "call", "invalid.ups_output.PortHelper1",
                  "/invalid/ups_output/PortHelper1", "org.freedesktop.DBus.Peer", "Ping"}));
  EXPECT_NE(ping.ExitCode, 0);
  EXPECT_NE(ping.Err.find("Access denied"), std::string::npos) << ping.Err;
}

TEST(PortHelper, ACallerPolkitRefusesGetsNotAuthorizedAndTheDeviceSeesNoByte) {
  NEEDS_ROOT();
  // A rule that says no, and no rule at all: the action's defaults want an administrator's
  // password, and no agent is there to ask for it.
  for (const TPolkitAnswer answer : {TPolkitAnswer::Refuse, TPolkitAnswer::Default}) {
    const TPrivateSystemBus bus(Options(answer));
    ASSERT_TRUE(bus.Ready()) << bus.Error();
    ASSERT_TRUE(bus.AllowPseudoTerminals());
    const TRootsTerminal device;
    const TProgramRun run = Call(bus, {"--write", "Q1\r", device.Slave});
    SCOPED_TRACE(bus.Log());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Out.starts_with(device.Slave +
                                    ": invalid.ups_output.PortHelper1.Error.NotAuthorized: "))
        << run.Out;
    EXPECT_EQ(device.Received(0), "");
  }
}

// Waits until the terminal at path echoes no more, as a password prompt has it; false when it
// still does after timeout. A terminal's settings change without any event to wait on.
bool EchoEnds(const std::string& path, std::chrono::milliseconds timeout) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const auto deadline = TClock::now() + timeout;
  termios settings{};
  bool ended = false;
  while (fd >= 0 && !ended && TClock::now() < deadline) {
    ended = tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
    if (!ended) usleep(10000);
  }
  if (fd >= 0) close(fd);
  return ended;
}

// The caller's own text agent on its terminal, as the command-line program starts one: polkit
// asks it for the user's password, which is typed there; the prompt names the device.
TEST(PortHelper, APasswordTypedIntoTheCallersTextAgentDecides) {
  NEEDS_ROOT();
  for (const auto& [password, granted] : {std::pair{"secret", true}, std::pair{"wrong", false}}) {
    // The bounds are wide: polkit, PAM and the agent take seconds on a machine busy with a build,
    // and a wrong password costs PAM's delay on top.
    TSystemBusOptions options = Options(TPolkitAnswer::AuthenticateSelf);
    options.Password = "secret";
    const TPrivateSystemBus bus(options);
    ASSERT_TRUE(bus.Ready()) << bus.Error();
    ASSERT_TRUE(bus.AllowPseudoTerminals());
    const TRootsTerminal device;
    // The agent closes the FIFO once polkit has taken it as the agent of this shell's process,
    // which then becomes the caller.
    const std::string ready = bus.Folder() + "/agent-ready";
    ASSERT_EQ(mkfifo(ready.c_str(), 0666), 0);
    chmod(ready.c_str(), 0666);
    const std::string script = "pkttyagent --process $$ --notify-fd 3 3>\"$3\" &\n"
                               "echo \"agent $!\"\n"
                               "read ready < \"$3\"\n"
                               "exec \"$1\" --write X \"$2\"\n";
    // The shell runs as the user alone, and the build may lie in a folder only root may enter
    // (a clone in mktemp -d's): the caller is copied to the run's folder, which the user reaches.
    const std::string caller = bus.Folder() + "/port_helper_call";
    std::filesystem::copy_file(UPS_PORT_HELPER_CALL, caller,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(caller.c_str(), 0755), 0);
    TTerminalRun run("/usr/bin/setpriv",
                     bus.AsUser({"/bin/sh", "-c", script, "sh", caller, device.Slave, ready}));
    ASSERT_TRUE(run.Started());
    SCOPED_TRACE(password);
    EXPECT_TRUE(run.WaitFor("Authentication is required to open the serial device " + device.Slave +
                                " for UPS Output.",
                            30s))
        << run.Output() << bus.Log();
    EXPECT_TRUE(run.WaitFor("Password: ", 30s)) << run.Output();
    // What is typed before the agent turns the echo off is flushed away with it.
    EXPECT_TRUE(EchoEnds(run.TerminalPath(), 30s));
    run.Type(std::string(password) + "\n");
    EXPECT_EQ(run.Wait(60s), granted ? 0 : 1) << run.Output() << bus.Log();
    const std::string answer = device.Slave + (granted ? ": descriptor O_RDWR|O_NONBLOCK tty"
                                                       : ": invalid.ups_output.PortHelper1.Error."
                                                         "NotAuthorized: ");
    EXPECT_NE(run.Output().find(answer), std::string::npos) << run.Output();
    EXPECT_EQ(device.Received(granted ? 5000 : 0), granted ? "X" : "");
    // The agent outlives the caller it was started for.
    const std::size_t agent = run.Output().find("agent ");
    if (agent != std::string::npos)
      kill(pid_t(std::strtol(run.Output().c_str() + agent + 6, nullptr, 10)), SIGTERM);
  }
}

TEST(PortHelper, RefusesEveryPathThatIsNoSerialDevice) {
  NEEDS_ROOT();
  const TPrivateSystemBus bus(Options(TPolkitAnswer::Grant)); // and no setting
  ASSERT_TRUE(bus.Ready()) << bus.Error();
  const TRootsTerminal device;
  const TDevFolder dev;
  ASSERT_FALSE(dev.Path.empty()) << "cannot make a folder under /dev/shm";
  const std::string& folder = dev.Path;
  const std::string& outside = bus.Folder(); // under /tmp
  for (const std::string& where : {folder, outside}) {
    std::ofstream(where + "/file") << "text";
    std::filesystem::create_directories(where + "/services");
    std::filesystem::create_symlink("file", where + "/link-to-file");
  }
  mkfifo((folder + "/fifo").c_str(), 0666);
  mknod((folder + "/tty3").c_str(), S_IFCHR | 0600, makedev(4, 3));
  mknod((folder + "/console").c_str(), S_IFCHR | 0600, makedev(5, 1));
  std::filesystem::create_symlink(device.Slave, folder + "/link-to-pty");
  std::filesystem::create_symlink("nowhere", folder + "/dangling");
  std::filesystem::create_symlink(outside + "/file", folder + "/link-to-outside");
  std::filesystem::create_symlink("/root/ups-test-missing", folder + "/link-to-missing-outside");
  std::filesystem::create_symlink("../../../root", folder + "/link-to-root");
  // A name that is no UTF-8, which no D-Bus string may hold, at the end of a link.
  std::ofstream(folder + "/bad\xff") << "text";
  std::filesystem::create_symlink("bad\xff", folder + "/link-to-bad-name");
  // Outside /dev, what a path leads to, if anything, is not told.
  const std::string unseen = "NotASerialDevice: only a serial device under /dev is opened";
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {folder + "/file", "NotASerialDevice: " + folder + "/file is a file"},
      {folder + "/link-to-file", "NotASerialDevice: " + folder + "/file is a file"},
      {folder + "/services/../file", "NotASerialDevice: " + folder + "/file is a file"},
      {folder + "/services", "NotASerialDevice: " + folder + "/services is a folder"},
      {folder + "/fifo", "NotASerialDevice: " + folder + "/fifo is a FIFO"},
      {"/dev/null", "NotASerialDevice: /dev/null is a character device (1:3)"},
      {"/dev/pts/../null", "NotASerialDevice: /dev/null is a character device (1:3)"},
      {"/dev/tty", "NotASerialDevice: /dev/tty is the controlling terminal"},
      {"/dev/ptmx", "NotASerialDevice: /dev/ptmx is the pseudo-terminal multiplexer"},
      {folder + "/console", "NotASerialDevice: " + folder + "/console is the console"},
      {folder + "/tty3", "NotASerialDevice: " + folder + "/tty3 is a virtual terminal"},
      {device.Slave, "NotASerialDevice: " + device.Slave + " is a pseudo-terminal"},
      {folder + "/link-to-pty", "NotASerialDevice: " + device.Slave + " is a pseudo-terminal"},
      {folder + "/missing", "NoSuchDevice: " + folder + "/missing cannot be resolved: ENOENT"},
      {folder + "/dangling", "NoSuchDevice: " + folder + "/dangling cannot be resolved: ENOENT"},
      {"dev/ttyS0", "NotASerialDevice: not an absolute path"},
      {folder + "/link-to-bad-name", "NotASerialDevice: " + folder + "/bad\\xff is a file"},
      {outside + "/file", unseen},
      {outside + "/link-to-file", unseen},
      {outside + "/services", unseen},
      {outside + "/missing", unseen},
      {"/root", unseen},
      {"/root/ups-test-missing", unseen},
      {"/dev/../root", unseen},
      {"/dev/../root/ups-test-missing", unseen},
      {"/dev/.." + outside + "/file", unseen},
      {folder + "/link-to-outside", unseen},
      {folder + "/link-to-missing-outside", unseen},
      {folder + "/link-to-root", unseen},
      {folder + "/link-to-root/ups-test-missing", unseen},
  };
  std::vector<std::string> args{"--write", "X"};
  for (const auto& [path, answer] : refusals)
    args.push_back(path);
  const TProgramRun run = Call(bus, args);
  EXPECT_EQ(run.ExitCode, 1);
  std::istringstream lines(run.Out);
  for (const auto& [path, answer] : refusals) {
    std::string line;
    std::getline(lines, line);
    const std::string expected = path + ": invalid.ups_output.PortHelper1.Error.";
    EXPECT_TRUE(line.starts_with(expected + answer)) << line;
    if (answer == unseen) {
      EXPECT_EQ(line, expected + answer) << "a refusal that tells more";
    }
  }
  EXPECT_EQ(device.Received(0), "");
}

TEST(PortHelper, OpensPseudoTerminalsOnlyWhileRootsSettingSaysSo) {
  NEEDS_ROOT();
  const TPrivateSystemBus bus(Options(TPolkitAnswer::Grant));
  ASSERT_TRUE(bus.Ready()) << bus.Error();
  const TRootsTerminal device;
  const std::string settings = bus.SettingsPath();
  const std::string etc = std::filesystem::path(settings).parent_path();
  // Each one set up in turn: missing, the test user's, group-writable, in a folder anyone may
  // write.
  const std::vector<std::pair<std::string, std::function<void()>>> untrusted = {
      {"missing", [] {}},
      {"the user's",
       [&] {
         ASSERT_TRUE(bus.AllowPseudoTerminals());
         ASSERT_EQ(chown(settings.c_str(), bus.Uid(), bus.Gid()), 0);
       }},
      {"group-writable",
       [&] {
         ASSERT_EQ(chown(settings.c_str(), 0, 0), 0);
         ASSERT_EQ(chmod(settings.c_str(), 0664), 0);
       }},
      {"in a folder anyone may write",
       [&] {
         ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
         ASSERT_EQ(chmod(etc.c_str(), 0777), 0);
       }},
  };
  for (const auto& [kind, setUp] : untrusted) {
    setUp();
    const TProgramRun run = Call(bus, {device.Slave});
    EXPECT_EQ(run.Out, device.Slave + ": invalid.ups_output.PortHelper1.Error.NotASerialDevice: " +
                           device.Slave + " is a pseudo-terminal\n")
        << kind;
  }
  ASSERT_EQ(chmod(etc.c_str(), 0755), 0);
  const TProgramRun run = Call(bus, {device.Slave});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << bus.Log();
}

// The process that owns the helper's name on bus, or -1.
pid_t HelperProcess(sd_bus* bus) {
  sd_bus_creds* creds = nullptr;
  pid_t pid = -1;
  if (sd_bus_get_name_creds(bus, "invalid.ups_output.PortHelper1", SD_BUS_CREDS_PID, &creds) >= 0)
    sd_bus_creds_get_pid(creds, &pid);
  sd_bus_creds_unref(creds);
  return pid;
}

// How long after since the process pid ends; nothing when it has not ended within a minute.
std::optional<std::chrono::milliseconds> EndsAfter(pid_t pid, TClock::time_point since) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return std::nullopt;
  pollfd ended{.fd = process, .events = POLLIN};
  const int ready = poll(&ended, 1, 60000);
  close(process);
  if (ready != 1) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since);
}

TEST(PortHelper, EndsThirtySecondsAfterItsLastCall) {
  NEEDS_ROOT();
  const TPrivateSystemBus bus(Options(TPolkitAnswer::Grant));
  ASSERT_TRUE(bus.Ready()) << bus.Error();
  sd_bus* connection = nullptr;
  ASSERT_GE(sd_bus_open_system(&connection), 0);
  // Two calls ten seconds apart: the time counts from the second.
  const TProgramRun first = Call(bus, {"/dev/null"});
  ASSERT_NE(first.Out.find("NotASerialDevice"), std::string::npos) << first.Out << bus.Log();
  const pid_t helper = HelperProcess(connection);
  ASSERT_GT(helper, 0);
  const int process = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
  pollfd ended{.fd = process, .events = POLLIN};
  EXPECT_EQ(poll(&ended, 1, 10000), 0) << "ended within ten seconds";
  close(process);
  Call(bus, {"/dev/null"});
  const TClock::time_point lastCall = TClock::now();
  EXPECT_EQ(HelperProcess(connection), helper) << "the second call started another helper";
  const auto after = EndsAfter(helper, lastCall);
  ASSERT_TRUE(after) << "still running a minute after its last call";
  EXPECT_GE(*after, 29s);
  EXPECT_LE(*after, 35s);
  sd_bus_flush_close_unref(connection);
}

TEST(PortHelper, EndsThirtySecondsAfterStartingWhenNeverCalled) {
  NEEDS_ROOT();
  const TPrivateSystemBus bus(Options(TPolkitAnswer::Grant));
  ASSERT_TRUE(bus.Ready()) << bus.Error();
  sd_bus* connection = nullptr;
  ASSERT_GE(sd_bus_open_system(&connection), 0);
  const TClock::time_point started = TClock::now();
  sd_bus_error error{};
  ASSERT_GE(sd_bus_call_method(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "StartServiceByName", &error, nullptr, "su",
                               "invalid.ups_output.PortHelper1", 0u),
            0)
      << error.message << bus.Log();
  const pid_t helper = HelperProcess(connection);
  ASSERT_GT(helper, 0);
  const auto after = EndsAfter(helper, started);
  ASSERT_TRUE(after) << "still running a minute after it started";
  EXPECT_GE(*after, 29s);
  EXPECT_LE(*after, 35s);
  sd_bus_flush_close_unref(connection);
}

} // namespace
