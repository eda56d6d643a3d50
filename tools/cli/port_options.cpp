#include "port_options.h"

#include "commands.h"
#include "language.h"
#include "port_bindings.h"
#include "report.h"

void AddRootOption(CLI::App& command, std::string& root) {
  // A testing aid, kept out of the help: the manual page describes it.
  command.add_option("--root", root, "read the serial devices under DIR instead of /")
      ->type_name("DIR")
      ->group("");
}

std::string CheckPortName(const std::string& name) {
  // The message is made safe where it is printed, once.
  return Serial::ParsePortName(name)
             ? std::string()
             // Translators: %s are the name given, then the number of the last port (64).
             : Language::Fill("'%s' is not a port from COM1 to COM%s",
                              {name, std::to_string(Serial::MaxBoundPort)});
}

std::string ResolvePortName(const std::string& name) {
  const auto problems = Serial::LoadBindings(Serial::DefaultBindingFiles());
  if (!problems.empty()) {
    TLines message{Language::Text("the bindings files have lines that cannot be read, or cannot "
                                  "be used; mend them, or name the device with --device PATH:")};
    for (const Serial::TBindingProblem& problem : problems)
      message.push_back("  " + Serial::FormatProblem(problem));
    // Translators: "ups-output-cli ports" is a command, kept as it is.
    message.push_back(Language::Text("ups-output-cli ports lists the bindings and the lines that "
                                     "cannot be read."));
    throw TUsageLines(message, false);
  }
  return Serial::DevicePath(name);
}
