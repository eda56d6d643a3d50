// A system bus of the test's own, with real polkitd on it and the port helper activatable, and a
// user made for the run to call it as. Needs root: it adds a user, and puts the helper's polkit
// action and a rule answering for that user in the folders polkitd reads, removing all of them
// again when it ends (and those of earlier runs that were killed before they could).
//
//   TPrivateSystemBus bus({.Helper = UPS_PORT_HELPER, .HelperFiles = UPS_HELPER_FILES,
//                          .Answer = TPolkitAnswer::Grant});
//   if (!bus.Ready()) FAIL() << bus.Error();
//   bus.AllowPseudoTerminals();
//   RunProgram("/usr/bin/setpriv", bus.AsUser({UPS_PORT_HELPER_CALL, "/dev/pts/3"}));
//
// Its socket is at the system bus's own address, /run/dbus/system_bus_socket, in a mount
// namespace that this process enters (a private copy of the machine's mounts, with the run's
// folder over /run/dbus) and that every child it starts inherits: the machine's own bus is out of
// reach, and a set-user-ID program, which takes no address from the environment, finds this one
// (polkit's agent helper, which answers polkitd with the password a text agent took). A process
// with threads cannot enter a namespace of its own: make the bus before starting any. While it
// lives, DBUS_SYSTEM_BUS_ADDRESS names the bus too. Needs no test framework.
#pragma once

#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// What polkitd answers the test user for invalid.ups_output.open-port.
enum class TPolkitAnswer {
  Grant,   // a rule says yes
  Refuse,  // a rule says no
  Default, // no rule: the action's defaults, which ask for a password no agent is there to take
  // A rule that asks for the test user's own password (Password below) each time, through the
  // caller's agent (pkttyagent), and says no when none answers.
  AuthenticateSelf,
};

struct TSystemBusOptions {
  std::string Helper;      // the helper program the bus starts
  std::string HelperFiles; // the folder of the helper's bus policy and polkit action files
  TPolkitAnswer Answer = TPolkitAnswer::Grant;
  std::string Sysfs; // given to the helper as --sysfs; empty for the machine's own
  // The helper's settings file (--settings); empty for SettingsPath(), below a folder of root's
  // that only root may write, where no file is until AllowPseudoTerminals or a test writes one.
  std::string Settings;
  std::string Password; // the test user's, for AuthenticateSelf; empty: the user has none
};

class TPrivateSystemBus {
public:
  explicit TPrivateSystemBus(const TSystemBusOptions& options) {
    if (geteuid() != 0) {
      FError = "a private system bus with polkitd needs root";
      return;
    }
    RemoveLeftovers();
    char folder[] = "/tmp/ups-bus-XXXXXX";
    if (!mkdtemp(folder)) {
      FError = std::string("no temporary folder: ") + std::strerror(errno);
      return;
    }
    FFolder = folder;
    chmod(folder, 0755); // the test user reaches the bus's socket through it
    if (!EnterNamespace()) return;
    std::filesystem::create_directories(FFolder + "/services");
    std::filesystem::create_directories(FFolder + "/etc");
    chmod((FFolder + "/etc").c_str(), 0755);
    FSettings = options.Settings.empty() ? FFolder + "/etc/helper.conf" : options.Settings;
    if (!AddUser()) return;
    if (!options.Password.empty()) {
      const std::string entry = FFolder + "/password";
      if (!Write(entry, FUser + ":" + options.Password + "\n")) return;
      chmod(entry.c_str(), 0600);
      const int status = Run({"/usr/sbin/chpasswd"}, entry);
      unlink(entry.c_str());
      if (status != 0) {
        FError = "chpasswd failed for " + FUser;
        return;
      }
    }

    // The action as it is installed, and the rule, where polkitd reads them.
    FActionFile = ActionFolder() + "/" + Prefix() + FUser + ".policy";
    if (!Copy(options.HelperFiles + "/invalid.ups_output.open-port.policy", FActionFile)) return;
    if (options.Answer != TPolkitAnswer::Default) {
      FRuleFile = RuleFolder() + "/10-" + Prefix() + FUser + ".rules";
      const char* result = options.Answer == TPolkitAnswer::Grant    ? "YES"
                           : options.Answer == TPolkitAnswer::Refuse ? "NO"
                                                                     : "AUTH_SELF";
      if (!Write(FRuleFile, "polkit.addRule(function(action, subject) {\n"
                            "  if (action.id == \"invalid.ups_output.open-port\" &&\n"
                            "      subject.user == \"" +
                                FUser +
                                "\")\n"
                                "    return polkit.Result." +
                                std::string(result) +
                                ";\n"
                                "});\n"))
        return;
    }

    std::string helper = options.Helper + " --settings " + FSettings;
    if (!options.Sysfs.empty()) helper += " --sysfs " + options.Sysfs;
    if (!Write(FFolder + "/services/invalid.ups_output.PortHelper1.service",
               "[D-BUS Service]\nName=invalid.ups_output.PortHelper1\nExec=" + helper +
                   "\nUser=root\n") ||
        !Write(FFolder + "/services/org.freedesktop.PolicyKit1.service",
               "[D-BUS Service]\nName=org.freedesktop.PolicyKit1\n"
               "Exec=/usr/lib/polkit-1/polkitd --no-debug\nUser=root\n") ||
        !Write(FFolder + "/bus.conf", Configuration(options.HelperFiles)))
      return;

    FAddress = "unix:path=" + Socket();
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) FOldAddress = old;
    FHadAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
    FDaemon = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + FFolder + "/bus.conf",
                                 "--nofork", "--nopidfile", "--print-address=1"},
        TChildOutput{.ReadFirstLine = true, .LogFile = FFolder + "/bus.log"});
    if (!FDaemon->Started() || FDaemon->FirstLine().empty()) {
      FError = "dbus-daemon did not start: " + FDaemon->Error() + "\n" + Log();
      return;
    }
    // dbus-daemon makes its socket with the umask's mode; anyone may connect, as on the system bus.
    chmod(Socket().c_str(), 0666);
    FReady = true;
  }

  ~TPrivateSystemBus() {
    // The bus ends first: polkitd and the helper end with it.
    FDaemon.reset();
    if (FMounted) umount2("/run/dbus", MNT_DETACH);
    if (FHadAddress)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", FOldAddress.c_str(), 1);
    else if (!FAddress.empty())
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!FRuleFile.empty()) unlink(FRuleFile.c_str());
    if (!FActionFile.empty()) unlink(FActionFile.c_str());
    if (!FUser.empty()) DeleteUser(FUser);
    std::error_code ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
  }
  TPrivateSystemBus(const TPrivateSystemBus&) = delete;
  TPrivateSystemBus& operator=(const TPrivateSystemBus&) = delete;

  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  const std::string& Address() const { return FAddress; }
  // The folder of the run: the bus's configuration, its services, its log.
  const std::string& Folder() const { return FFolder; }

  // The test user: in no group but its default one (not in dialout).
  const std::string& User() const { return FUser; }
  uid_t Uid() const { return FUid; }
  gid_t Gid() const { return FGid; }
  // setpriv's arguments that run argv as the test user, this process's environment kept (the
  // bus's address with it): for RunProgram("/usr/bin/setpriv", ...).
  std::vector<std::string> AsUser(const std::vector<std::string>& argv) const {
    std::vector<std::string> args{"--reuid=" + std::to_string(FUid),
                                  "--regid=" + std::to_string(FGid), "--clear-groups", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    return args;
  }

  // The helper's settings file, and a settings file of root's that lets it open pseudo-terminals.
  const std::string& SettingsPath() const { return FSettings; }
  bool AllowPseudoTerminals() const {
    return Write(FSettings, "allow-pseudo-terminals = yes\n") &&
           chmod(FSettings.c_str(), 0644) == 0;
  }

  // What the bus, polkitd and the helper wrote to their standard error.
  std::string Log() const {
    std::ifstream file(FFolder + "/bus.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

private:
  static std::string Prefix() { return "ups-output-test-"; }
  static std::string Socket() { return "/run/dbus/system_bus_socket"; }

  // A mount namespace of this process's own, with the run's folder run/ over /run/dbus.
  bool EnterNamespace() {
    const std::string run = FFolder + "/run";
    if (unshare(CLONE_NEWNS) != 0) {
      FError =
          std::string("no mount namespace of its own (a thread running?): ") + std::strerror(errno);
      return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (mkdir("/run/dbus", 0755) != 0 && errno != EEXIST) || mkdir(run.c_str(), 0755) != 0 ||
        mount(run.c_str(), "/run/dbus", nullptr, MS_BIND, nullptr) != 0) {
      FError = std::string("cannot put the bus's folder over /run/dbus: ") + std::strerror(errno);
      return false;
    }
    FMounted = true;
    return true;
  }
  static std::string ActionFolder() { return "/usr/share/polkit-1/actions"; }
  static std::string RuleFolder() { return "/etc/polkit-1/rules.d"; }

  std::string Configuration(const std::string& helperFiles) const {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
           Socket() + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
           FFolder + R"(/services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <include>/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>
  <include>)" +
           helperFiles + R"(/invalid.ups_output.PortHelper1.conf</include>
</busconfig>
)";
  }

  bool Write(const std::string& path, const std::string& text) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      FError = "cannot write " + path;
      return false;
    }
    chmod(path.c_str(), 0644);
    return true;
  }
  bool Copy(const std::string& from, const std::string& to) const {
    std::ifstream file(from, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      FError = "cannot read " + from;
      return false;
    }
    return Write(to, text.str());
  }

  // Runs argv with its output on this process's, and input from the file input when given;
  // its exit status, or -1.
  static int Run(std::vector<std::string> argv, const std::string& input = {}) {
    const std::vector<char*> pointers = ExecVector(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool AddUser() {
    static int made = 0;
    const std::string name = "upstest-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    // useradd waits for no lock that another run's useradd holds: it is asked again.
    int status = -1;
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
      status = Run({"/usr/sbin/useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
                    "--shell", "/usr/sbin/nologin", name});
      if (status == 10 || status == 1)
        usleep(100000); // 10: the passwd file is locked
      else if (status != 0)
        break;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (status != 0 || getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
        !found) {
      FError = "useradd " + name + " failed (" + std::to_string(status) + ")";
      return false;
    }
    FUser = name;
    FUid = entry.pw_uid;
    FGid = entry.pw_gid;
    return true;
  }
  static void DeleteUser(const std::string& name) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // 8: a process of the user's is still ending (a text agent the bus's end stops).
      const int status = Run({"/usr/sbin/userdel", name});
      if (status != 10 && status != 8 && status != 1) return;
      usleep(100000);
    }
  }

  // The users and files of runs whose process has ended without removing them.
  static void RemoveLeftovers() {
    std::ifstream passwdFile("/etc/passwd");
    for (std::string line; std::getline(passwdFile, line);) {
      const std::string name = line.substr(0, line.find(':'));
      if (name.rfind("upstest-", 0) != 0) continue;
      const pid_t pid = std::atoi(name.c_str() + 8);
      if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
      DeleteUser(name);
      for (const std::string& folder : {ActionFolder(), RuleFolder()}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
          if (entry.path().filename().string().find(Prefix() + name + ".") != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
      }
    }
  }

  bool FReady = false;
  mutable std::string FError;
  std::string FFolder, FSettings, FAddress, FOldAddress;
  bool FHadAddress = false;
  bool FMounted = false;
  std::string FUser;
  uid_t FUid = 0;
  gid_t FGid = 0;
  std::string FActionFile, FRuleFile;
  std::unique_ptr<TChildProcess> FDaemon;
};
