// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window; each command lives in
// its own unit and is wired to the parser here.
#include "bind_command.h"
#include "commands.h"
#include "detect_command.h"
#include "ports_command.h"
#include "scan_command.h"
#include "set_command.h"
#include "unbind_command.h"

int main(int argc, char** argv) {
  TCliCommands commands;
  AddDetectCommand(commands);
  AddSetCommand(commands);
  AddPortsCommand(commands);
  AddScanCommand(commands);
  AddBindCommand(commands);
  AddUnbindCommand(commands);
  return commands.Run(argc, argv);
}
