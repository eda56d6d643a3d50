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
  bool Trace = false;    // every frame sent and every byte received: on stderr, or
  std::string TraceFile; // added to this file, when named
  // The program name and the Qt options given, as Qt reads them: "-platform", "offscreen".
  std::vector<std::string> QtArguments;
  std::string Error; // set when an option is bad; the program then stops with exit code 2
};

// Reads the arguments (argv[0] is the program): --port COMn=PATH (also --port=COMn=PATH,
// repeatable, each port once), --device PATH (binds COM1, not with a --port for COM1), --trace
// [FILE] (also --trace=FILE; the argument after --trace is its file unless it begins with "-"),
// --help or -h, --version, and Qt's options. An unknown option, an argument that is no option, a
// port the window's port list has no entry for (Serial::WindowPortCount), an empty path or a port
// bound twice, an empty trace file or two of them give an Error naming it; a path need not exist
// yet. Paths are kept byte for byte.
TCommandLine ReadCommandLine(int argc, const char* const* argv);

// The program's name and version, as --version prints it: "ups-output 1.2".
std::string WindowVersion();

// The window program's help, as --help prints it: its options, the port entries they bind
// among, Qt's options, and what the window needs. Ends with a line break.
std::string WindowUsage();
