#include "unbind_command.h"

#include "commands.h"
#include "port_bindings.h"
#include "port_options.h"
#include "port_report.h"
#include "report.h"

#include <memory>

namespace {

int RunUnbind(const std::string& name, const TStreams& streams) {
  const int port = *Serial::ParsePortName(name);
  const Serial::TBindingFiles files = Serial::DefaultBindingFiles();
  Serial::TBindingSave save;
  save.Outcome = Serial::TBindingSave::Unchanged;
  if (!files.User.empty()) save = Serial::EditBindingsFile(files.User, port, {});
  PrintProblems(save.Problems, streams);
  if (save.Outcome == Serial::TBindingSave::Failed) {
    PrintError({Serial::PortName(port) + " was not unbound: " + save.Error}, streams);
    return ExitNotSaved;
  }
  if (save.Outcome == Serial::TBindingSave::Unchanged)
    PrintLines(streams.Out,
               {Serial::PortName(port) + " is not bound in " +
                (files.User.empty() ? "a user file" : files.User) + "; nothing was changed."});
  Serial::LoadBindings(files);
  const Serial::TResolvedPort now = *Serial::ResolvePort(port);
  std::string from = Serial::BindingSourceName(now.Source);
  if (!now.File.empty()) from += " " + now.File + ":" + std::to_string(now.Line);
  PrintLines(streams.Out, {Serial::PortName(port) + " opens " + now.Path + " (" + from + ")."});
  return ExitOk;
}

} // namespace

void AddUnbindCommand(TCliCommands& commands) {
  auto port = std::make_shared<std::string>();
  CLI::App& command =
      commands.AddCommand("unbind", "Remove the binding of the port COMn from your bindings file.",
                          [port](const TStreams& streams) { return RunUnbind(*port, streams); });
  command.add_option("COMn", *port, "the port, COM1 to COM64")->required()->check(CheckPortName);
}
