// ups-output: the UPS Output window.
#include "Main.h"
#include "command_line.h"
#include "serial_port.h"
#include "standard_streams.h"

#include "icons/mainicon_16.xpm"
#include "icons/mainicon_32.xpm"

#include <cstdio>

int main(int argc, char** argv) {
  Platform::KeepStandardDescriptorsOpen();
  TCommandLine options = TakeCommandLine(argc, argv);
  // A bad option exits with code 2 before the GUI is initialized.
  if (!options.Error.empty()) {
    std::fprintf(stderr, "ups-output: %s\nTry 'ups-output --help'.\n", options.Error.c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(WindowUsage, stdout);
    return 0;
  }
  // Each binding is made before the window is created.
  for (const auto& [port, path] : options.Bindings)
    Serial::BindPort(port, path);

  try {
    Gui::Application->Initialize(argc, argv);
    // An argument that Initialize leaves over is reported as a bad option, with exit code 2.
    if (std::string left = LeftOverArgument(argc, argv); !left.empty()) {
      std::fprintf(stderr, "ups-output: %s\nTry 'ups-output --help'.\n", left.c_str());
      return 2;
    }
    Gui::Application->SetTitle("Orvanteq");
    Gui::Application->SetIcon({MainIcon32, MainIcon16});
    WexlaUPSForm = Gui::Application->CreateForm<TWexlaUPSForm>();
    Gui::Application->Run();
  } catch (const Gui::Exception& error) {
    Gui::ShowException(error);
  }
  return 0;
}
