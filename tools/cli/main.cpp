// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window; each command lives in
// its own unit, and all of them are added to the parser by AddAllCommands.
#include "all_commands.h"
#include "commands.h"
#include "language.h"
#include "port_helper.h"
#include "report.h"
#include "signals.h"
#include "standard_streams.h"

#include <unistd.h>

int main(int argc, char** argv) {
  TStreams streams;
  streams.OutClosedAtStart = (Platform::ClosedStandardDescriptors() & (1 << STDOUT_FILENO)) != 0;
  Platform::KeepStandardDescriptorsOpen();
  Language::UseUsersLanguage();
  EndOnSignals();
  Serial::SetDeviceOpener(Platform::OpenThroughHelperWithTextAgent);
  Platform::SetUpHelperTurns();
  TCliCommands commands(streams);
  AddAllCommands(commands);
  return commands.Run(argc, argv);
}
