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
  std::string source;
  switch (port.Source) {
  case Serial::TBindingSource::Option:
    source = "bound by an option";
    break;
  case Serial::TBindingSource::UserFile:
  case Serial::TBindingSource::SystemFile:
    source = std::string("bound in the ") + Serial::BindingSourceName(port.Source) + " " +
             port.File + ", line " + std::to_string(port.Line);
    break;
  case Serial::TBindingSource::Default:
    source = "the default";
    break;
  }
  return Serial::PortName(port.Port) + " opens " + port.Path + " (" + source + ").";
}

std::string ChooseAnotherDevice(int port) {
  return "A right click on the port list chooses another device for " + Serial::PortName(port) +
         ".";
}

std::string AlreadyAt(unsigned volts) {
  return "The UPS had reported " + std::to_string(volts) +
         " V already: power-cycling it changes nothing.";
}

} // namespace Messages
