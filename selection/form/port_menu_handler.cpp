// The port list's context menu, which binds the selected entry to a device.
#include "Main.h"
#include "port_bindings.h"
#include "serial_devices.h"

namespace {

constexpr const char* OtherDevice = "Other device\u2026";

} // namespace

void TWexlaUPSForm::CB_COMPortContextPopup() {
  const auto port = Serial::ParsePortName(CB_COMPort->Text());
  if (!port) return;
  const std::vector<Serial::TSerialDevice> present =
      Serial::ReadSerialDevices(SystemRoot).Present();
  std::vector<std::string> items;
  items.reserve(present.size() + 1);
  for (const Serial::TSerialDevice& device : present)
    items.push_back(device.BindName() + ": " + device.Description());
  items.push_back(OtherDevice);

  const int chosen = Gui::PopupMenu(CB_COMPort, items);
  if (chosen < 0) return;
  std::string path;
  if (chosen < int(present.size())) {
    path = present[std::size_t(chosen)].BindName();
  } else {
    path = Serial::ResolvePort(*port)->Path;
    if (!Gui::InputQuery(this, Gui::Application->Title(),
                         "Device for " + Serial::PortName(*port) + ":", path) ||
        path.empty())
      return;
  }

  std::string error;
  if (auto why = Serial::UnwritablePath(path)) {
    Gui::MessageBox(this, "'" + path + "' cannot be bound: " + *why + ".",
                    Gui::Application->Title(), Gui::TMsgIcon::Error);
    return;
  }
  Serial::BindPort(*port, path);
  UpdatePortHints();
  const std::string file = Serial::DefaultBindingFiles().User;
  if (file.empty() || !Serial::SaveBinding(file, *port, path, error))
    Gui::MessageBox(this,
                    Serial::PortName(*port) + " opens " + path +
                        " until the window closes; it could not be saved: " +
                        (file.empty() ? "there is no home folder" : error) + ".",
                    Gui::Application->Title(), Gui::TMsgIcon::Error);
  // The entry now opens another device: as when another port is picked.
  CB_COMPortChange();
}
