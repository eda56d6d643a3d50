/*
 * Builds the detail text of the main window's message boxes: it joins lines, each passed through
 * Platform::TerminalText, and words the port's binding, the way to choose another device and a
 * voltage the UPS had already reported, all through Gui::Translate and Gui::Arg.
 */
#include "box_details.h"

#include "terminal_text.h"

namespace Messages {

std::string Details(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + Platform::TerminalText(line);
  return text;
}

std::string PortOpens(const Serial::TResolvedPort& port) {
  const std::string name = Serial::PortName(port.Port);
  // The binding's line number becomes text here because Gui::Arg fills in strings.
  const std::string line = std::to_string(port.Line);
  switch (port.Source) {
  case Serial::TBindingSource::Option:
    return Gui::Arg(Gui::Translate("Window", "%1 opens %2 (bound by an option)."), name, port.Path);
  case Serial::TBindingSource::UserFile:
    return Gui::Arg(Gui::Translate("Window", "%1 opens %2 (bound in the user file %3, line %4)."),
                    name, port.Path, port.File, line);
  case Serial::TBindingSource::SystemFile:
    return Gui::Arg(Gui::Translate("Window", "%1 opens %2 (bound in the system file %3, line %4)."),
                    name, port.Path, port.File, line);
  case Serial::TBindingSource::Default:
    // The default binding, and any source not listed, falls out of the switch to the sentence
    // below.
    break;
  }
  return Gui::Arg(Gui::Translate("Window", "%1 opens %2 (the default)."), name, port.Path);
}

std::string ChooseAnotherDevice(int port) {
  return Gui::Arg(
      Gui::Translate("Window", "A right click on the port list chooses another device for %1."),
      Serial::PortName(port));
}

std::string AlreadyAt(unsigned volts) {
  return Gui::Arg(
      Gui::Translate("Window",
                     "The UPS had reported %1 V already: power-cycling it changes nothing."),
      std::to_string(volts));
}

} // namespace Messages
