// What each entry of the port list opens, shown as the entry's tooltip. Both the window's start
// and the port menu's binding bring the tooltips up to date.
#include "Main.h"
#include "port_bindings.h"
#include "serial_devices.h"
#include "terminal_text.h"

void TWexlaUPSForm::UpdatePortHints() {
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(SystemRoot);
  for (int index = 0; index < CB_COMPort->Count(); ++index) {
    const std::optional<int> port = PortOfEntry(index);
    if (!port) continue;
    const std::string path = Serial::ResolvePort(*port)->Path;
    // Bytes from a file or sysfs shown escaped, the line break between them kept.
    std::string hint = Platform::TerminalText(path);
    if (const Serial::TSerialDevice* device = Serial::LookUpDevice(devices, path).Device)
      hint += "\n" + Platform::TerminalText(device->Description());
    CB_COMPort->SetItemHint(index, hint);
  }
}
