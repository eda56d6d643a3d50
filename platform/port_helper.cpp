#include "port_helper.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

namespace Platform {
namespace {

using Serial::THelperAnswer;

constexpr const char* ErrorPrefix = "invalid.ups_output.PortHelper1.Error.";

// Long enough for a person to read polkit's prompt and type a password.
constexpr std::uint64_t OpenCallUsec = 120ULL * 1000 * 1000;

thread_local std::string LastMessage;

// The system bus, closed when it goes out of scope.
class TBus {
public:
  TBus() {
    if (sd_bus_open_system(&FBus) < 0) FBus = nullptr;
  }
  ~TBus() { sd_bus_flush_close_unref(FBus); }
  TBus(const TBus&) = delete;
  TBus& operator=(const TBus&) = delete;
  sd_bus* Get() const { return FBus; }

private:
  sd_bus* FBus = nullptr;
};

struct TError {
  sd_bus_error Value{}; // as SD_BUS_ERROR_NULL, which is a C compound literal
  TError() = default;
  ~TError() { sd_bus_error_free(&Value); }
  TError(const TError&) = delete;
  TError& operator=(const TError&) = delete;
};

struct TMessage {
  sd_bus_message* Value = nullptr;
  TMessage() = default;
  ~TMessage() { sd_bus_message_unref(Value); }
  TMessage(const TMessage&) = delete;
  TMessage& operator=(const TMessage&) = delete;
};

bool HelperOnBus(sd_bus* bus) {
  if (!bus) return false;
  {
    TError error;
    TMessage reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListActivatableNames", &error.Value,
                           &reply.Value, "") >= 0 &&
        sd_bus_message_enter_container(reply.Value, 'a', "s") > 0) {
      const char* name = nullptr;
      while (sd_bus_message_read(reply.Value, "s", &name) > 0)
        if (std::strcmp(name, PortHelperBusName) == 0) return true;
    }
  }
  TError error;
  TMessage reply;
  int owned = 0;
  return sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", &error.Value, &reply.Value, "s",
                            PortHelperBusName) >= 0 &&
         sd_bus_message_read(reply.Value, "b", &owned) > 0 && owned != 0;
}

THelperAnswer AnswerOf(const sd_bus_error& error) {
  const std::string_view name = error.name ? error.name : "";
  const std::string_view prefix = ErrorPrefix;
  if (name.substr(0, prefix.size()) != prefix) return THelperAnswer::NoAnswer;
  const std::string_view kind = name.substr(prefix.size());
  if (kind == "NotAuthorized") return THelperAnswer::NotAuthorized;
  if (kind == "NotASerialDevice") return THelperAnswer::NotASerialDevice;
  if (kind == "NoSuchDevice") return THelperAnswer::NoSuchDevice;
  if (kind == "Busy") return THelperAnswer::Busy;
  if (kind == "OpenFailed") return THelperAnswer::OpenFailed;
  return THelperAnswer::NoAnswer;
}

std::string ErrorText(const sd_bus_error& error, int result) {
  if (error.name)
    return std::string(error.name) + (error.message ? std::string(": ") + error.message : "");
  return std::string("bus call failed: ") + std::strerror(result < 0 ? -result : EPROTO);
}

// When this process started, in clock ticks since boot: field 22 of /proc/self/stat, which
// polkit takes with the process id to know the process.
std::uint64_t StartTime() {
  std::FILE* file = std::fopen("/proc/self/stat", "re");
  if (!file) return 0;
  char text[1024] = {};
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[size] = '\0';
  const char* rest = std::strrchr(text, ')');
  if (!rest) return 0;
  // After the command's closing parenthesis come field 3 (the state) onwards.
  int field = 2;
  for (const char* at = rest + 1; *at; ++at) {
    if (*at != ' ') continue;
    if (++field == 22) return std::strtoull(at + 1, nullptr, 10);
  }
  return 0;
}

// Whether polkit would let this process through the helper, asking no one: true also when it
// would ask for a password first. Asked of the action, not of one device.
bool PolkitWouldAllow(sd_bus* bus) {
  TMessage call;
  if (sd_bus_message_new_method_call(
          bus, &call.Value, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
          "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization") < 0)
    return false;
  if (sd_bus_message_append(call.Value, "(sa{sv})", "unix-process", 3, "pid", "u",
                            std::uint32_t(getpid()), "start-time", "t", StartTime(), "uid", "i",
                            std::int32_t(getuid())) < 0 ||
      // No details: polkit takes them only from callers it trusts (root, the action's owner).
      sd_bus_message_append(call.Value, "sa{ss}us", PortHelperAction, 0, std::uint32_t(0), "") < 0)
    return false;
  TError error;
  TMessage reply;
  if (sd_bus_call(bus, call.Value, 0, &error.Value, &reply.Value) < 0) return false;
  int authorized = 0, challenge = 0;
  if (sd_bus_message_enter_container(reply.Value, 'r', "bba{ss}") <= 0 ||
      sd_bus_message_read(reply.Value, "bb", &authorized, &challenge) <= 0)
    return false;
  return authorized != 0 || challenge != 0;
}

// The first pkttyagent on PATH, found before any fork.
std::string FindAgent() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/pkttyagent";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::mutex OpenTurn;

// A file of this process's own, whose record lock a process holds while its turn lasts: record
// locks belong to processes, so the children that inherit the descriptor exclude each other.
int TurnsFile = -1;

class TProcessTurn {
public:
  TProcessTurn() {
    if (TurnsFile < 0) return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(TurnsFile, F_SETLKW, &whole) != 0 && errno == EINTR) {
    }
  }
  ~TProcessTurn() {
    if (TurnsFile < 0) return;
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    fcntl(TurnsFile, F_SETLK, &whole);
  }
  TProcessTurn(const TProcessTurn&) = delete;
  TProcessTurn& operator=(const TProcessTurn&) = delete;
};

} // namespace

bool PortHelperOnBus() {
  TBus bus;
  return HelperOnBus(bus.Get());
}

THelperAnswer OpenThroughHelper(const std::string& path, int& fd) {
  fd = -1;
  LastMessage.clear();
  TBus bus;
  if (!HelperOnBus(bus.Get())) return THelperAnswer::NotAsked;
  TMessage call;
  int result = sd_bus_message_new_method_call(bus.Get(), &call.Value, PortHelperBusName,
                                              PortHelperObject, PortHelperInterface, "OpenPort");
  if (result >= 0) result = sd_bus_message_append(call.Value, "s", path.c_str());
  if (result >= 0) result = sd_bus_message_set_allow_interactive_authorization(call.Value, 1);
  TError error;
  TMessage reply;
  if (result >= 0)
    result = sd_bus_call(bus.Get(), call.Value, OpenCallUsec, &error.Value, &reply.Value);
  if (result < 0) {
    LastMessage = ErrorText(error.Value, result);
    return AnswerOf(error.Value);
  }
  int given = -1;
  if (sd_bus_message_read(reply.Value, "h", &given) <= 0 || given < 0) {
    LastMessage = "the reply holds no descriptor";
    return THelperAnswer::NoAnswer;
  }
  // The message owns its descriptor; the line gets a copy of its own.
  fd = fcntl(given, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    LastMessage = std::string("cannot keep the descriptor: ") + std::strerror(errno);
    return THelperAnswer::NoAnswer;
  }
  return THelperAnswer::Opened;
}

std::string LastHelperMessage() {
  return LastMessage;
}

TDeviceAccess DeviceAccess(const std::string& path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return TDeviceAccess::Direct;
  // As for an open: only a permission refused is the helper's to answer.
  if (errno != EACCES) return TDeviceAccess::None;
  TBus bus;
  if (!HelperOnBus(bus.Get())) return TDeviceAccess::None;
  return PolkitWouldAllow(bus.Get()) ? TDeviceAccess::Helper : TDeviceAccess::None;
}

bool TTextAgent::Start() {
  Stop();
  const std::string agent = FindAgent();
  if (agent.empty()) return false;
  int notify[2];
  if (pipe2(notify, O_CLOEXEC) != 0) return false;
  const std::string pid = std::to_string(getpid());
  const std::string fd = std::to_string(notify[1]);
  // In a login session, the session's own agent (a desktop's) is left in charge: pkttyagent is
  // only the fallback. Outside one there is no other agent, and polkit asks a fallback agent
  // only within a session, so it is the agent for this process outright.
  char* session = nullptr;
  const bool inSession = sd_pid_get_session(0, &session) >= 0;
  std::free(session);
  const char* argv[] = {agent.c_str(), "--process", pid.c_str(),
                        "--notify-fd", fd.c_str(),  inSession ? "--fallback" : nullptr,
                        nullptr};
  const pid_t child = fork();
  if (child == 0) {
    // Only the notification descriptor is inherited: it closes once the agent has registered.
    if (fcntl(notify[1], F_SETFD, 0) != 0) _exit(127);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(notify[1]);
  if (child < 0) {
    close(notify[0]);
    return false;
  }
  FPid = child;
  // The agent closes the descriptor once it is registered, or by ending when it cannot be.
  char byte = 0;
  for (;;) {
    const ssize_t got = read(notify[0], &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(notify[0]);
  return true;
}

void TTextAgent::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
  }
  FPid = -1;
}

THelperAnswer OpenThroughHelperWithTextAgent(const std::string& path, int& fd) {
  fd = -1;
  const std::lock_guard<std::mutex> turn(OpenTurn);
  const TProcessTurn processTurn;
  if (!PortHelperOnBus()) return THelperAnswer::NotAsked;
  TTextAgent agent;
  if (isatty(STDIN_FILENO)) agent.Start();
  const THelperAnswer answer = OpenThroughHelper(path, fd);
  agent.Stop();
  return answer;
}

THelperAnswer OpenThroughHelperWithDesktopAgent(const std::string& path, int& fd) {
  const std::lock_guard<std::mutex> turn(OpenTurn);
  return OpenThroughHelper(path, fd);
}

void SetUpHelperTurns() {
  if (TurnsFile < 0) TurnsFile = memfd_create("ups-output-helper-turns", MFD_CLOEXEC);
}

} // namespace Platform
