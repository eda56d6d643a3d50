#include "unbind_command.h"

#include "commands.h"
#include "language.h"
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
    // Translators: %s are the port ("COM2"), then why the bindings file was not written.
    PrintError({Language::Fill("%s was not unbound: %s", {Serial::PortName(port), save.Error})},
               streams);
    return ExitNotSaved;
  }
  if (save.Outcome == Serial::TBindingSave::Unchanged)
    PrintLines(streams.Out,
               {files.User.empty()
                    // Translators: %s is the port, "COM2".
                    ? Language::Fill("%s is not bound in a user file; nothing was changed.",
                                     {Serial::PortName(port)})
                    // Translators: %s are the port ("COM2"), then the user's bindings file.
                    : Language::Fill("%s is not bound in %s; nothing was changed.",
                                     {Serial::PortName(port), files.User})});
  Serial::LoadBindings(files);
  const Serial::TResolvedPort now = *Serial::ResolvePort(port);
  std::string from = Serial::BindingSourceText(now.Source);
  if (!now.File.empty()) from += " " + now.File + ":" + std::to_string(now.Line);
  PrintLines(streams.Out,
             // Translators: %s are the port ("COM2"), the device path, then where that comes from
             // ("default", "user file /home/ana/.config/ups-output/ports.conf:3").
             {Language::Fill("%s opens %s (%s).", {Serial::PortName(port), now.Path, from})});
  return ExitOk;
}

} // namespace

void AddUnbindCommand(TCliCommands& commands) {
  auto port = std::make_shared<std::string>();
  CLI::App& command =
      commands.AddCommand("unbind",
                          Language::Text("Remove the binding of the port COMn from your bindings "
                                         "file."),
                          [port](const TStreams& streams) { return RunUnbind(*port, streams); });
  command.add_option("COMn", *port, Language::Text("the port, COM1 to COM64"))
      ->required()
      ->check(CheckPortName);
}
