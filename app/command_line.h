// The window program's own options, read before Qt starts so that --help, --version and a bad
// option need no display. Qt's own options (-platform, -style and the like) are checked too and
// handed on to Qt.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TCommandLine {
  std::vector<std::pair<int, std::string>> Bindings; // port number and device path
  bool Help = false;
  bool Version = false;
  bool Trace = false; // every frame sent and every byte received on stderr
  // The program name and the Qt options given, as Qt reads them: "-platform", "offscreen".
  std::vector<std::string> QtArguments;
  std::string Error; // set when an option is bad; the program then stops with exit code 2
};

// Reads the arguments (argv[0] is the program): --port COMn=PATH (also --port=COMn=PATH,
// repeatable, each port once), --device PATH (binds COM1, not with a --port for COM1), --trace,
// --help or -h, --version, and Qt's options. An unknown option, an argument that is no option, a
// port outside COM1 to COM8, an empty path or a port bound twice give an Error naming it; a path
// need not exist yet. Paths are kept byte for byte.
TCommandLine ReadCommandLine(int argc, const char* const* argv);

// The program's name and version, as --version prints it: "ups-output 1.2".
std::string WindowVersion();

constexpr const char* WindowUsage =
    "Usage: ups-output [--port COMn=PATH]... [--device PATH] [--trace] [Qt options]\n"
    "Shows the UPS Output window: find the UPS on a serial port and set its output voltage.\n"
    "\n"
    "  --port COMn=PATH   let the port entry COMn (COM1 to COM8) open the device PATH,\n"
    "                     e.g. --port COM1=/dev/ttyUSB0 (default: as bound in\n"
    "                     ~/.config/ups-output/ports.conf, else /dev/ttyS(n-1))\n"
    "  --device PATH      let COM1 open the device PATH, as ups-output-cli --device does\n"
    "  --trace            show every frame sent and every byte received on stderr, with\n"
    "                     the milliseconds since the port was opened\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Qt options: -platform NAME, -display DISPLAY, -style STYLE, -stylesheet FILE,\n"
    "-platformtheme NAME, -platformpluginpath PATH, -plugin NAME, -qwindowgeometry GEOMETRY,\n"
    "-qwindowtitle TITLE, -qwindowicon FILE, -session ID, -name NAME, -reverse.\n"
    "\n"
    "The window needs a display. Without one, ups-output-cli does the same jobs.\n"
    "The device must be readable and writable by you: on Debian, join the group that owns it\n"
    "(usually dialout: sudo adduser $USER dialout, then log in again).\n";
