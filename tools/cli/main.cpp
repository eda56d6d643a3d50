// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window; each command lives in
// its own unit and is wired to the parser here.
#include "command_line.h"
#include "detect_command.h"
#include "set_command.h"

int main(int argc, char** argv) {
  TCommandLine commandLine;
  AddDetectCommand(commandLine);
  AddSetCommand(commandLine);
  return commandLine.Run(argc, argv);
}
