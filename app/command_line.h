// The window program's own options. Qt's options are left in place for Qt.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TCommandLine {
  std::vector<std::pair<int, std::string>> Bindings; // port number and device path
  bool Help = false;
  bool Trace = false; // every frame sent and byte received on stderr
  std::string Error;  // set when an option is bad; the program then stops with exit code 2
};

// Takes --port COMn=PATH (also --port=COMn=PATH, repeatable), --trace and --help out of argv,
// leaving the rest. A port outside COM1 to COM8 or an empty path is an error; a path need not exist
// yet.
TCommandLine TakeCommandLine(int& argc, char** argv);

// After Qt has taken its own options: an error for the first argument nobody took, if any.
std::string LeftOverArgument(int argc, char** argv);

constexpr const char* WindowUsage =
    "Usage: ups-output [--port COMn=PATH]... [--trace] [Qt options]\n"
    "Shows the UPS Output window: find the UPS on a serial port and set its output voltage.\n"
    "\n"
    "  --port COMn=PATH   let the port entry COMn (COM1 to COM8) open the device PATH,\n"
    "                     e.g. --port COM1=/dev/ttyUSB0 (default: COMn opens /dev/ttyS(n-1))\n"
    "  --trace            show every frame sent and every byte received on stderr, with\n"
    "                     the milliseconds since the port was opened\n"
    "  --help             show this help and exit\n"
    "\n"
    "The device must be readable and writable by you: on Debian, join the group that owns it\n"
    "(usually dialout: sudo adduser $USER dialout, then log in again).\n";
