// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window; each command lives in
// its own unit and is wired to the parser here.
#include "bind_command.h"
#include "commands.h"
#include "detect_command.h"
#include "language.h"
#include "ports_command.h"
#include "report.h"
#include "scan_command.h"
#include "set_command.h"
#include "signals.h"
#include "standard_streams.h"
#include "unbind_command.h"

#include <unistd.h>

int main(int argc, char** argv) {
  TStreams streams;
  streams.OutClosedAtStart = (Platform::ClosedStandardDescriptors() & (1 << STDOUT_FILENO)) != 0;
  Platform::KeepStandardDescriptorsOpen();
  Language::UseUsersLanguage();
  EndOnSignals();
  TCliCommands commands(streams);
  AddDetectCommand(commands);
  AddSetCommand(commands);
  AddPortsCommand(commands);
  AddScanCommand(commands);
  AddBindCommand(commands);
  AddUnbindCommand(commands);
  return commands.Run(argc, argv);
}
