/*
 * Loads the port bindings from the files and the command line, and shows in one error box any
 * lines that could not be read.
 */
#include "port_setup.h"

#include "forms.h"
#include "terminal_text.h"
#include "window_text.h"

void LoadPortBindings(const Serial::TBindingFiles& files, const TCommandLine& options) {
  const std::vector<Serial::TBindingProblem> problems =
      Serial::LoadBindings(files, options.Bindings);
  // No box is shown when every line was read.
  if (problems.empty()) return;
  std::string text = Gui::Translate(
      "Window", "These lines of the port bindings files cannot be read, and are left out:");
  for (const Serial::TBindingProblem& problem : problems)
    text += "\n" + Platform::TerminalText(Serial::FormatProblem(problem));
  Gui::MessageBox(nullptr, text, Gui::Application->Title(), Gui::TMsgIcon::Error);
}
