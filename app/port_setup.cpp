#include "port_setup.h"

#include "forms.h"

void LoadPortBindings(const Serial::TBindingFiles& files, const TCommandLine& options) {
  const std::vector<Serial::TBindingProblem> problems = Serial::LoadBindingFiles(files);
  if (!problems.empty()) {
    std::string text = "These lines of the port bindings files cannot be read, and are left out:";
    for (const Serial::TBindingProblem& problem : problems)
      text += "\n" + Serial::FormatProblem(problem);
    Gui::MessageBox(nullptr, text, Gui::Application->Title(), Gui::TMsgIcon::Error);
  }
  for (const auto& [port, path] : options.Bindings)
    Serial::BindPort(port, path);
}
