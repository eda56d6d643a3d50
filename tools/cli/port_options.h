// What the commands take to name ports and devices: the root the serial devices are read under,
// port names, and what a port name opens after the bindings files have been read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// A usage error told in several lines of the program's own, which are printed as lines: only the
// bytes inside each line are made safe (see PrintLines), never the breaks between them. The first
// line is also the error's what().
class TUsageLines : public CLI::ValidationError {
public:
  // withHelp: the command's help is offered after the lines; false where they say themselves
  // where to look, and the help would not tell.
  explicit TUsageLines(const std::vector<std::string>& lines, bool withHelp = true)
      : CLI::ValidationError(lines.empty() ? std::string() : lines.front()), FLines(lines),
        FWithHelp(withHelp) {}
  const std::vector<std::string>& Lines() const { return FLines; }
  bool WithHelp() const { return FWithHelp; }

private:
  std::vector<std::string> FLines;
  bool FWithHelp;
};

// The exit code of bind and unbind when the user's bindings file could not be written.
constexpr int ExitNotSaved = 1;

// Adds --root DIR to command, stored in root: sysfs, /dev and /etc are read under DIR. A testing
// aid, it is left out of the help.
void AddRootOption(CLI::App& command, std::string& root);

// Checks a port name for an option: empty when it is one from COM1 to COM64, else the reason.
std::string CheckPortName(const std::string& name);

// The device path the port name opens, through the bindings files (see port_bindings.h). Throws
// TUsageLines, a usage error, naming on a line each the problems of the files (every line that
// cannot be read, up to the bound of Serial::ParseBindings; a file that is not used).
std::string ResolvePortName(const std::string& name);
