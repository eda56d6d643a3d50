// ups-output: the UPS Output window.
#include "command_line.h"
#include "language.h"
#include "port_helper.h"
#include "standard_streams.h"
#include "start_up.h"

int main(int argc, char** argv) {
  Platform::KeepStandardDescriptorsOpen();
  Language::UseUsersLanguage();
  const TCommandLine options = ReadCommandLine(argc, argv);
  // --help, --version, a bad option or a missing display end the program here with exit code 0, 2
  // or 1, before any window exists.
  if (const std::optional<int> stop = StopBeforeWindow(options)) return *stop;
  // Set before RunWindow, which binds the ports given on the command line.
  Serial::SetDeviceOpener(Platform::OpenThroughHelperWithDesktopAgent);
  return RunWindow(options);
}
