// The port helper's client side: a privileged service on the system bus that opens a serial
// device this user may not open, once polkit authorises the caller, and hands the descriptor
// over. Found through the bus (its name activatable or owned), never by looking for files.
// Qt-free, on sd-bus.
#pragma once

#include "line.h"

#include <string>
#include <sys/types.h>

namespace Platform {

// The helper's names on the system bus, and the polkit action it checks.
constexpr const char* PortHelperBusName = "invalid.ups_output.PortHelper1";
constexpr const char* PortHelperObject = "/invalid/ups_output/PortHelper1";
constexpr const char* PortHelperInterface = "invalid.ups_output.PortHelper1";
constexpr const char* PortHelperAction = "invalid.ups_output.open-port";

// Whether the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's) can start the helper or
// has it running. False when there is no bus to ask.
bool PortHelperOnBus();

// Asks the helper to open path, allowing polkit to ask the user for a password through an
// agent. Opened with fd set to a descriptor of the caller's own (close-on-exec); else why not,
// with fd -1. NotAsked when the helper is not on the bus.
Serial::THelperAnswer OpenThroughHelper(const std::string& path, int& fd);

// The helper's own words on the last answer other than Opened in this thread: its D-Bus error
// name and message, or what failed on the bus. English, for a trace; empty when there is none.
std::string LastHelperMessage();

// What the user may do with a device, as ups-output-cli ports tells it.
enum class TDeviceAccess {
  Direct, // this process may open it for reading and writing itself
  Helper, // through the helper: polkit would grant it, at once or after authentication
  None,   // neither: no helper on the bus, or polkit would refuse
};

// The access to the device at path: Direct when this process may open it; else, for a permission
// refused only, Helper when polkit, asked without interaction with this process as the subject,
// would let it open devices through the helper (a result that needs authentication counts), and
// None otherwise. polkit takes the device as a detail only from callers it trusts, so the answer
// is the action's for this user, not the device's.
TDeviceAccess DeviceAccess(const std::string& path);

// The text agent the command-line program starts on a terminal while the helper is asked, so
// that polkit can ask for a password there: pkttyagent for this process (the fallback behind the
// session's own agent within a login session), started and registered
// by Start (which waits until the agent closes its notification descriptor), ended by Stop or
// the destructor. Start does nothing and gives false when no pkttyagent is found or it fails to
// start; the call then goes on without an agent.
class TTextAgent {
public:
  TTextAgent() = default;
  ~TTextAgent() { Stop(); }
  TTextAgent(const TTextAgent&) = delete;
  TTextAgent& operator=(const TTextAgent&) = delete;

  bool Start();
  void Stop();

private:
  pid_t FPid = -1;
};

// The device opener (Serial::SetDeviceOpener) of the command-line program: when the helper is on
// the bus, a text agent is started first if standard input is a terminal, then the helper is
// asked, then the agent ended. One call at a time: concurrent opens wait their turn, those of
// the child processes this process forks after SetUpHelperTurns too, so that two prompts never
// share the terminal.
Serial::THelperAnswer OpenThroughHelperWithTextAgent(const std::string& path, int& fd);

// Makes the turns of OpenThroughHelperWithTextAgent count across the processes forked from here
// on (a scan's children): called once, early, by the program.
void SetUpHelperTurns();

// The device opener of the window, which relies on the desktop's own agent.
Serial::THelperAnswer OpenThroughHelperWithDesktopAgent(const std::string& path, int& fd);

} // namespace Platform
