#include "port_options.h"

#include "port_bindings.h"
#include "safe_text.h"

void AddRootOption(CLI::App& command, std::string& root) {
  // A testing aid, kept out of the help: the manual page describes it.
  command.add_option("--root", root, "read the serial devices under DIR instead of /")
      ->type_name("DIR")
      ->group("");
}

std::string CheckPortName(const std::string& name) {
  return Serial::ParsePortName(name)
             ? std::string()
             : "'" + Platform::TerminalText(name) + "' is not a port from COM1 to COM" +
                   std::to_string(Serial::MaxBoundPort);
}

std::string ResolvePortName(const std::string& name) {
  const auto problems = Serial::LoadBindings(Serial::DefaultBindingFiles());
  if (!problems.empty()) {
    std::string message = "the bindings files have lines that cannot be read; mend them, or "
                          "name the device with --device PATH:";
    for (const Serial::TBindingProblem& problem : problems)
      message += "\n  " + Platform::TerminalText(Serial::FormatProblem(problem));
    throw CLI::ValidationError(message);
  }
  return Serial::DevicePath(name);
}
