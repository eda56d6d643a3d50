// What the port helper opens for a caller, and how: a path is resolved with every link followed,
// and only a character device that the kernel lists as a serial device is opened; what was opened
// is checked again against what was resolved. The same checks answer, without opening anything,
// whether the helper would open a path.
//
// Needs nothing but the C library, so that the helper, which runs as root, stays small enough to
// read in one sitting. Its messages are English sentences for a trace, not for the user.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace PortAccess {

// What becomes of a request: each refusal is one of the helper's errors.
enum class TVerdict {
  Allowed,
  NotASerialDevice, // something the helper never opens: a file, a pseudo-terminal, the console, ...
  NoSuchDevice,     // ENOENT, ENODEV or ENXIO on resolving or opening
  Busy,             // EBUSY on opening
  OpenFailed,       // any other errno
};

// The D-Bus error name of a refusal ("invalid.ups_output.PortHelper1.Error.NoSuchDevice").
const char* ErrorName(TVerdict verdict);

// What the helper may open beyond serial devices, and where it reads the kernel's tty class.
struct TRules {
  std::string SysfsRoot = "/sys";
  bool AllowPseudoTerminals = false; // from the settings file, never from a caller
};

struct TCheck {
  TVerdict Verdict = TVerdict::NotASerialDevice;
  std::string Message;  // why it is refused; empty when allowed
  std::string Resolved; // the path with every link followed, when it resolved
  dev_t Device = 0;     // st_rdev of what was resolved
  ino_t Inode = 0;
  bool Allowed() const { return Verdict == TVerdict::Allowed; }
};

// text as it may go into a D-Bus string and a log line: valid UTF-8 without control
// characters, every other byte as \xNN. The messages below are made so already.
std::string Printable(std::string_view text);

// Resolves path and decides whether the helper would open what it leads to. Nothing is opened.
TCheck CheckPort(const std::string& path, const TRules& rules);

struct TOpened {
  TCheck Check;        // Allowed, with Descriptor open, or why not
  int Descriptor = -1; // the caller's to close
};

// Opens what an allowed check resolved (O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) and checks that
// the descriptor is that same device, and a terminal. Takes neither a lock nor TIOCEXCL.
TOpened OpenChecked(const TCheck& check);

// The helper's settings file: "allow-pseudo-terminals = yes". It counts only while root owns it
// and the folder it is in, and neither group nor others may write either; otherwise, or when it
// is missing, nothing beyond serial devices is allowed.
struct TSettings {
  bool AllowPseudoTerminals = false;
  std::string Problem; // why the file was not counted or a line not understood; empty when fine
};
TSettings ReadSettings(const std::string& path);

} // namespace PortAccess
