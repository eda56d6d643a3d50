#include "port_options.h"

#include "commands.h"
#include "port_bindings.h"

void AddRootOption(CLI::App& command, std::string& root) {
  // A testing aid, kept out of the help: the manual page describes it.
  command.add_option("--root", root, "read the serial devices under DIR instead of /")
      ->type_name("DIR")
      ->group("");
}

std::string CheckPortName(const std::string& name) {
  // The message is made safe where it is printed, once.
  return Serial::ParsePortName(name) ? std::string()
                                     : "'" + name + "' is not a port from COM1 to COM" +
                                           std::to_string(Serial::MaxBoundPort);
}

std::string ResolvePortName(const std::string& name) {
  const auto problems = Serial::LoadBindings(Serial::DefaultBindingFiles());
  if (!problems.empty()) {
    TLines message{"the bindings files have lines that cannot be read, or cannot be used; mend "
                   "them, or name the device with --device PATH:"};
    for (const Serial::TBindingProblem& problem : problems)
      message.push_back("  " + Serial::FormatProblem(problem));
    throw TUsageLines(message);
  }
  return Serial::DevicePath(name);
}
