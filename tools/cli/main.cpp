// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window; each command lives in
// its own unit and is wired to the parser here.
#include "commands.h"
#include "detect_command.h"
#include "set_command.h"

int main(int argc, char** argv) {
  TCliCommands commands;
  AddDetectCommand(commands);
  AddSetCommand(commands);
  return commands.Run(argc, argv);
}
