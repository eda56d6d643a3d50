#include "serial_devices.h"

#include "files.h"
#include "language.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace Serial {
namespace {

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::optional<int> IntAttribute(const std::string& file) {
  const std::optional<std::string> text = ReadAttribute(file);
  if (!text) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || error != std::errc() || end != text->data() + text->size())
    return std::nullopt;
  return value;
}

// ttyS2 before ttyS10: runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit((unsigned char)a[i]) && std::isdigit((unsigned char)b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit((unsigned char)a[endA]))
        ++endA;
      while (endB < b.size() && std::isdigit((unsigned char)b[endB]))
        ++endB;
      std::string_view digitsA(a.data() + i, endA - i), digitsB(b.data() + j, endB - j);
      while (digitsA.size() > 1 && digitsA.front() == '0')
        digitsA.remove_prefix(1);
      while (digitsB.size() > 1 && digitsB.front() == '0')
        digitsB.remove_prefix(1);
      if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size();
      if (digitsA != digitsB) return digitsA < digitsB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// Walks up from dir (itself included) to the first folder that has the attribute file.
std::optional<std::string> UpTo(const std::string& root, std::string dir, const char* file) {
  for (int level = 0; level < 8 && dir != "/"; ++level, dir = ParentFolder(dir))
    if (Exists(root + dir + "/" + file)) return dir;
  return std::nullopt;
}

TUsbDetails ReadUsb(const std::string& root, const std::string& hardware) {
  TUsbDetails usb;
  if (auto interface = UpTo(root, hardware, "bInterfaceNumber"))
    usb.Interface = ReadAttribute(root + *interface + "/bInterfaceNumber").value_or("");
  if (auto device = UpTo(root, hardware, "idVendor")) {
    const std::string at = root + *device + "/";
    usb.VendorId = ReadAttribute(at + "idVendor").value_or("");
    usb.ProductId = ReadAttribute(at + "idProduct").value_or("");
    usb.Manufacturer = ReadAttribute(at + "manufacturer").value_or("");
    usb.Product = ReadAttribute(at + "product").value_or("");
    usb.SerialNumber = ReadAttribute(at + "serial").value_or("");
  }
  return usb;
}

// The device of one entry of the tty class; nothing for a virtual terminal.
std::optional<TSerialDevice> ReadTty(const std::string& root, const std::string& name) {
  const std::optional<std::string> tty = ResolveUnderRoot(root, "/sys/class/tty/" + name);
  if (!tty) return std::nullopt;
  TSerialDevice device;
  device.Name = name;
  device.Node = "/dev/" + name;
  device.NodeExists = Exists(root + device.Node);

  std::optional<std::string> hardware = ResolveUnderRoot(root, *tty + "/device");
  if (!hardware) {
    // RFCOMM links hang off no device, like the virtual terminals, but are serial lines.
    if (name.rfind("rfcomm", 0) != 0) return std::nullopt;
    device.Kind = TDeviceKind::Bluetooth;
    device.Subsystem = "bluetooth";
    return device;
  }
  device.Subsystem = LinkTargetName(root + *hardware + "/subsystem");
  if (device.Subsystem == "usb-serial" || device.Subsystem == "usb") {
    // A ttyUSB hangs off its port below the USB interface; a ttyACM off the interface itself.
    device.Kind = device.Subsystem == "usb" ? TDeviceKind::UsbAcm : TDeviceKind::UsbAdapter;
    device.Driver = LinkTargetName(root + *hardware + "/driver");
    device.Usb = ReadUsb(root, *hardware);
    if (device.Kind == TDeviceKind::UsbAdapter)
      device.Usb->AdapterPort = IntAttribute(root + *hardware + "/port_number");
    return device;
  }
  // Newer kernels put per-port serial-base devices between the tty and the UART's hardware
  // device, whose driver says what it is.
  while (device.Subsystem == "serial-base" && ParentFolder(*hardware) != "/") {
    hardware = ParentFolder(*hardware);
    device.Subsystem = LinkTargetName(root + *hardware + "/subsystem");
  }
  device.Driver = LinkTargetName(root + *hardware + "/driver");
  device.Kind = TDeviceKind::Uart;
  TUartDetails uart;
  uart.Type = IntAttribute(root + *tty + "/type");
  uart.IoPort = ReadAttribute(root + *tty + "/port").value_or("");
  uart.Irq = IntAttribute(root + *tty + "/irq");
  device.Uart = uart;
  return device;
}

// The by-id names under /dev/serial/by-id, by the tty they lead to.
std::map<std::string, std::vector<std::string>> ReadById(const std::string& root) {
  std::map<std::string, std::vector<std::string>> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/dev/serial/by-id", error)) {
    const std::string link = "/dev/serial/by-id/" + entry.path().filename().string();
    const std::optional<std::string> node = ResolveUnderRoot(root, link);
    if (node && ParentFolder(*node) == "/dev") names[BaseName(*node)].push_back(link);
  }
  for (auto& [name, links] : names)
    std::sort(links.begin(), links.end());
  return names;
}

std::string Identity(const TSerialDevice& device) {
  const TUsbDetails& usb = *device.Usb;
  const std::string fields[] = {DeviceKindName(device.Kind),
                                usb.VendorId,
                                usb.ProductId,
                                usb.Manufacturer,
                                usb.Product,
                                usb.SerialNumber,
                                usb.Interface,
                                std::to_string(usb.AdapterPort.value_or(-1))};
  std::string key;
  for (const std::string& field : fields)
    key += field + '\0';
  return key;
}

// The ttys the kernel writes its console to, from the console's "active" attribute: names a
// blank apart, e.g. "tty0 ttyS0". None when the attribute is missing.
std::vector<std::string> ActiveConsoles(const std::string& root) {
  std::vector<std::string> names;
  const std::string text = ReadAttribute(root + "/sys/class/tty/console/active").value_or("");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

} // namespace

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::optional<std::string> ReadAttribute(const std::string& file, std::size_t maxBytes) {
  Platform::TFileRead read = Platform::ReadWholeFile(file, maxBytes);
  if (read.Status != Platform::TFileRead::Read) return std::nullopt;
  std::string& text = read.Text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return std::move(read.Text);
}

std::string LinkTargetName(const std::string& link) {
  const std::optional<std::string> target = Platform::ReadLink(link);
  return target ? BaseName(*target) : std::string();
}

const char* DeviceKindName(TDeviceKind kind) {
  switch (kind) {
  case TDeviceKind::UsbAdapter:
    return "usb-serial";
  case TDeviceKind::UsbAcm:
    return "usb-acm";
  case TDeviceKind::Uart:
    return "uart";
  case TDeviceKind::Bluetooth:
    return "bluetooth";
  case TDeviceKind::Other:
    break;
  }
  return "other";
}

std::string UartTypeName(int type) {
  // The kernel's PORT_* numbers of the common UARTs.
  static const char* const Names[] = {"none",   "8250",  "16450",   "16550", "16550A",
                                      "Cirrus", "16650", "16650V2", "16750", "Startech",
                                      "16C950", "16654", "16850",   "RSA"};
  if (type < 0 || std::size_t(type) >= std::size(Names)) return {};
  return Names[type];
}

bool TSerialDevice::Present() const {
  return NodeExists && !(Uart && Uart->Type == 0);
}

namespace {

// text, then the driver of the device in parentheses when it has one.
std::string WithDriver(const std::string& text, const std::string& driver) {
  if (driver.empty()) return text;
  // Translators: what a device is, e.g. "16550A UART at 0x3F8", then its kernel driver.
  return Language::Fill("%s (driver %s)", {text, driver});
}

// What the device is, from what the kernel says of it.
std::string What(const TSerialDevice& device) {
  switch (device.Kind) {
  case TDeviceKind::UsbAdapter:
  case TDeviceKind::UsbAcm: {
    const TUsbDetails& usb = *device.Usb;
    // The device's own words, as its maker wrote them.
    std::string text = usb.Manufacturer;
    if (!usb.Product.empty()) text += (text.empty() ? "" : " ") + usb.Product;
    if (text.empty())
      text = device.Kind == TDeviceKind::UsbAcm ? Language::Text("USB ACM device")
                                                : Language::Text("USB serial adapter");
    std::vector<std::string> details;
    if (!usb.VendorId.empty() || !usb.ProductId.empty()) {
      // Translators: the USB vendor and product IDs, four hex digits each: "USB 0403:6001".
      details.push_back(Language::Fill("USB %s:%s", {usb.VendorId, usb.ProductId}));
    }
    if (!usb.SerialNumber.empty()) {
      // Translators: the serial number a USB device gives.
      details.push_back(Language::Fill("serial %s", {usb.SerialNumber}));
    }
    if (usb.AdapterPort && *usb.AdapterPort > 0) {
      // Translators: the port of an adapter with several, counted from 0.
      details.push_back(Language::Fill("port %s", {std::to_string(*usb.AdapterPort)}));
    }
    if (details.empty()) return text;
    std::string joined;
    for (const std::string& detail : details)
      joined += (joined.empty() ? "" : ", ") + detail;
    return text + " (" + joined + ")";
  }
  case TDeviceKind::Uart: {
    if (device.Uart->Type == 0) return WithDriver(Language::Text("no UART"), device.Driver);
    const std::string name = device.Uart->Type ? UartTypeName(*device.Uart->Type) : "";
    std::string text;
    if (!device.Uart->Type) {
      text = Language::Text("UART");
    } else if (name.empty()) {
      // Translators: the number of a UART type the kernel gives no name.
      text = Language::Fill("type %s UART", {std::to_string(*device.Uart->Type)});
    } else {
      // Translators: the kernel's name of the UART type, e.g. 16550A.
      text = Language::Fill("%s UART", {name});
    }
    if (!device.Uart->IoPort.empty() && device.Uart->IoPort != "0x0") {
      // Translators: a UART, e.g. "16550A UART", then its I/O port, e.g. 0x3F8.
      text = Language::Fill("%s at %s", {text, device.Uart->IoPort});
    }
    if (device.Uart->Irq && *device.Uart->Irq > 0) {
      // Translators: a UART, e.g. "16550A UART at 0x3F8", then its interrupt number.
      text = Language::Fill("%s, irq %s", {text, std::to_string(*device.Uart->Irq)});
    }
    return WithDriver(text, device.Driver);
  }
  case TDeviceKind::Bluetooth:
    return Language::Text("Bluetooth RFCOMM link");
  case TDeviceKind::Other:
    break;
  }
  if (device.Subsystem.empty()) return WithDriver(Language::Text("serial device"), device.Driver);
  // Translators: the kernel's subsystem of the device, e.g. "platform".
  return WithDriver(Language::Fill("serial device on %s", {device.Subsystem}), device.Driver);
}

} // namespace

std::string TSerialDevice::Description() const {
  // Translators: what a device is, e.g. "16550A UART at 0x3F8, irq 4"; it is the one the kernel
  // writes its console to.
  return Console ? Language::Fill("%s, kernel console", {What(*this)}) : What(*this);
}

std::string TSerialDevice::BindName() const {
  return !ById.empty() && SameIdentity.empty() ? ById : Node;
}

std::vector<TSerialDevice> TSerialDevices::Present() const {
  std::vector<TSerialDevice> present;
  for (const TSerialDevice& device : All)
    if (device.Present()) present.push_back(device);
  return present;
}

const TSerialDevice* TSerialDevices::Find(std::string_view name) const {
  for (const TSerialDevice& device : All)
    if (device.Name == name) return &device;
  return nullptr;
}

std::optional<std::string> ResolveUnderRoot(const std::string& root, const std::string& path) {
  const std::optional<Platform::TLinkTarget> target = Platform::FollowLinks(path, root);
  if (!target || !target->Exists) return std::nullopt;
  return target->Path;
}

TSerialDevices ReadSerialDevices(const std::string& root) {
  TSerialDevices devices;
  devices.Root = root;
  const std::string classFolder = root + "/sys/class/tty";
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(classFolder, error))
    names.push_back(entry.path().filename().string());
  if (error) {
    devices.Problem = Language::Fill(
        // Translators: the kernel's folder of ttys, then the system's reason.
        "%s cannot be read (%s), so the serial devices present cannot be listed",
        {classFolder, error.message()});
    return devices;
  }
  devices.Listed = true;
  std::sort(names.begin(), names.end(), NaturalLess);
  const auto byId = ReadById(root);
  const std::vector<std::string> consoles = ActiveConsoles(root);
  for (const std::string& name : names) {
    std::optional<TSerialDevice> device = ReadTty(root, name);
    if (!device) continue;
    if (auto found = byId.find(name); found != byId.end()) device->ById = found->second.front();
    device->Console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
    devices.All.push_back(std::move(*device));
  }
  std::map<std::string, std::vector<std::string>> byIdentity;
  for (const TSerialDevice& device : devices.All)
    if (device.Usb) byIdentity[Identity(device)].push_back(device.Name);
  for (TSerialDevice& device : devices.All) {
    if (!device.Usb) continue;
    for (const std::string& other : byIdentity[Identity(device)])
      if (other != device.Name) device.SameIdentity.push_back(other);
  }
  return devices;
}

TDeviceLookup LookUpDevice(const TSerialDevices& devices, const std::string& path) {
  TDeviceLookup lookup;
  const std::optional<std::string> node = ResolveUnderRoot(devices.Root, path);
  if (!node) return lookup;
  lookup.Exists = true;
  lookup.Node = *node;
  if (ParentFolder(*node) == "/dev") lookup.Device = devices.Find(BaseName(*node));
  return lookup;
}

} // namespace Serial
