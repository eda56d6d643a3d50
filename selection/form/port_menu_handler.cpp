// The port list's context menu, which binds the selected entry to a device.
#include "Main.h"
#include "port_bindings.h"
#include "serial_devices.h"
#include "terminal_text.h"
#include "window_text.h"

namespace {

constexpr const char* OtherDevice = UPS_WINDOW_TEXT("Window", "Other device\u2026");

} // namespace

void TWexlaUPSForm::CB_COMPortContextPopup() {
  const std::optional<int> port = SelectedPort();
  if (!port) return;
  const std::vector<Serial::TSerialDevice> present =
      Serial::ReadSerialDevices(SystemRoot).Present();
  // Only a device that a bindings file can hold is offered, by the path that binds it.
  std::vector<std::string> paths;
  std::vector<std::string> items;
  for (const Serial::TSerialDevice& device : present)
    if (const std::optional<std::string> path = Serial::BindablePath(device)) {
      paths.push_back(*path);
      items.push_back(Platform::TerminalText(*path + ": " + device.Description()));
    }
  items.push_back(Gui::Translate("Window", OtherDevice));

  const int chosen = Gui::PopupMenu(CB_COMPort, items);
  if (chosen < 0) return;
  std::string path;
  if (chosen < int(paths.size())) {
    path = paths[std::size_t(chosen)];
  } else {
    // The box shows the path's bytes escaped and gives back the bytes the text stands for, so
    // that a path that is not UTF-8 comes back as it was.
    std::string shown = Platform::TerminalText(Serial::ResolvePort(*port)->Path);
    if (!Gui::InputQuery(
            this, Gui::Application->Title(),
            Gui::Arg(Gui::Translate("Window", "Device for %1:"), Serial::PortName(*port)), shown) ||
        shown.empty())
      return;
    path = Platform::BytesFromTerminalText(shown);
  }

  const std::string pathShown = Platform::TerminalText(path);
  if (auto why = Serial::UnwritablePath(path)) {
    Gui::MessageBox(
        this, Gui::Arg(Gui::Translate("Window", "'%1' cannot be bound: %2."), pathShown, *why),
        Gui::Application->Title(), Gui::TMsgIcon::Error);
    return;
  }
  Serial::BindPort(*port, path);
  UpdatePortHints();
  const std::string file = Serial::DefaultBindingFiles().User;
  std::string error;
  if (file.empty() || !Serial::SaveBinding(file, *port, path, error))
    Gui::MessageBox(
        this,
        Gui::Arg(Gui::Translate("Window",
                                "%1 opens %2 until the window closes; it could not be saved: %3."),
                 Serial::PortName(*port), pathShown,
                 file.empty() ? Gui::Translate("Window", "there is no home folder")
                              : Platform::TerminalText(error)),
        Gui::Application->Title(), Gui::TMsgIcon::Error);
  // The entry now opens another device: as when another port is picked.
  CB_COMPortChange();
}
