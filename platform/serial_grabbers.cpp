#include "serial_grabbers.h"

#include "files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace Serial {
namespace {

// A udev database entry is far below this; more is no entry of udev's.
constexpr std::size_t MaxUdevEntryBytes = std::size_t{256} * 1024;

// The USB serial bridges among the devices Debian's brltty package (6.5, bookworm) claims for
// braille displays, those it marks as a generic identifier that other devices share: its
// /usr/share/metainfo/org.a11y.brltty.metainfo.xml lists them as FT232 (0403:6001), CP210x
// (10C4:EA60, 10C4:EA80) and CH341 (1A86:7523). Its other ids are the displays' own.
struct TUsbId {
  const char* Vendor;
  const char* Product;
};
constexpr TUsbId BrlttyIds[] = {
    {"0403", "6001"}, {"10c4", "ea60"}, {"10c4", "ea80"}, {"1a86", "7523"}};

std::string Lower(std::string text) {
  for (char& c : text)
    c = char(std::tolower((unsigned char)c));
  return text;
}

bool IsNumber(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return std::isdigit((unsigned char)c); });
}

// The USB device folder a tty's hardware hangs off (the folder with idVendor), without root.
std::optional<std::string> UsbDeviceOf(const std::string& root, const std::string& name) {
  std::optional<std::string> dir = ResolveUnderRoot(root, "/sys/class/tty/" + name + "/device");
  for (int level = 0; dir && level < 8 && *dir != "/"; ++level, dir = ParentFolder(*dir))
    if (ReadAttribute(root + *dir + "/idVendor")) return dir;
  return std::nullopt;
}

// True when udev set key to 1 for the device whose number is in the dev attribute at devFile.
bool Marked(const std::string& root, const std::string& devFile,
            std::initializer_list<const char*> keys) {
  const std::optional<std::string> number = ReadAttribute(root + devFile);
  if (!number) return false;
  const auto properties = ReadUdevProperties(root, *number);
  if (!properties) return false;
  for (const char* key : keys)
    if (auto found = properties->find(key); found != properties->end() && found->second == "1")
      return true;
  return false;
}

bool MayProbe(const TSerialDevice& device, const std::string& root) {
  const std::string ttyDev = "/sys/class/tty/" + device.Name + "/dev";
  // ModemManager leaves the serial-core ports alone unless udev asks it to probe them.
  if (device.Kind == TDeviceKind::Uart && !Marked(root, ttyDev, {"ID_MM_PLATFORM_DRIVER_PROBE"}))
    return false;
  if (device.Kind != TDeviceKind::Uart && !device.Usb) return false;
  if (Marked(root, ttyDev, {"ID_MM_DEVICE_IGNORE", "ID_MM_PORT_IGNORE"})) return false;
  // A rule may mark the USB device rather than its tty; ModemManager reads both.
  const std::optional<std::string> usb = UsbDeviceOf(root, device.Name);
  return !(usb && Marked(root, *usb + "/dev", {"ID_MM_DEVICE_IGNORE"}));
}

} // namespace

const char* GrabberName(TGrabber grabber) {
  return grabber == TGrabber::ModemManager ? "ModemManager" : "brltty";
}

TRunningGrabbers ReadRunningGrabbers(const std::string& root) {
  TRunningGrabbers running;
  const std::string proc = root + "/proc";
  // With hidepid, the processes of others, PID 1 among them, cannot be read.
  if (!ReadAttribute(proc + "/1/comm")) return running;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
    const std::string pid = entry.path().filename().string();
    if (!IsNumber(pid)) continue;
    const std::string name = ReadAttribute(entry.path().string() + "/comm").value_or("");
    running.ModemManager = running.ModemManager || name == "ModemManager";
    running.Brltty = running.Brltty || name == "brltty";
  }
  running.Listed = !error;
  if (error) running.ModemManager = running.Brltty = false;
  return running;
}

bool BrlttyClaims(const std::string& vendorId, const std::string& productId) {
  const std::string vendor = Lower(vendorId), product = Lower(productId);
  return std::any_of(std::begin(BrlttyIds), std::end(BrlttyIds), [&](const TUsbId& id) {
    return vendor == id.Vendor && product == id.Product;
  });
}

std::optional<std::map<std::string, std::string>> ReadUdevProperties(const std::string& root,
                                                                     const std::string& devNumber) {
  // A number with a slash or a dot would lead out of udev's folder.
  const bool wellFormed =
      !devNumber.empty() && std::all_of(devNumber.begin(), devNumber.end(), [](char c) {
        return std::isdigit((unsigned char)c) || c == ':';
      });
  if (!wellFormed) return std::nullopt;
  const std::optional<std::string> text =
      ReadAttribute(root + "/run/udev/data/c" + devNumber, MaxUdevEntryBytes);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> properties;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view line(text->data() + at, end - at);
    const std::size_t equals = line.find('=');
    if (line.substr(0, 2) == "E:" && equals != std::string_view::npos)
      properties[std::string(line.substr(2, equals - 2))] = std::string(line.substr(equals + 1));
    at = end + 1;
  }
  return properties;
}

std::vector<TGrabber> GrabbersOf(const TSerialDevice& device, const TRunningGrabbers& running,
                                 const std::string& root) {
  std::vector<TGrabber> grabbers;
  if (!running.Listed) return grabbers;
  if (running.ModemManager && MayProbe(device, root)) grabbers.push_back(TGrabber::ModemManager);
  if (running.Brltty && device.Usb && BrlttyClaims(device.Usb->VendorId, device.Usb->ProductId))
    grabbers.push_back(TGrabber::Brltty);
  return grabbers;
}

std::vector<THeldAdapter> ReadHeldAdapters(const std::string& root) {
  std::vector<THeldAdapter> held;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(root + "/sys/bus/usb/devices", error)) {
    const std::string bus = entry.path().filename().string();
    if (bus.find(':') != std::string::npos) continue; // an interface, not a device
    const std::optional<std::string> device = ResolveUnderRoot(root, "/sys/bus/usb/devices/" + bus);
    if (!device) continue;
    const std::string at = root + *device + "/";
    THeldAdapter adapter{bus, {}, {}};
    adapter.Usb.VendorId = ReadAttribute(at + "idVendor").value_or("");
    adapter.Usb.ProductId = ReadAttribute(at + "idProduct").value_or("");
    if (!BrlttyClaims(adapter.Usb.VendorId, adapter.Usb.ProductId)) continue;
    adapter.Usb.Manufacturer = ReadAttribute(at + "manufacturer").value_or("");
    adapter.Usb.Product = ReadAttribute(at + "product").value_or("");
    adapter.Usb.SerialNumber = ReadAttribute(at + "serial").value_or("");
    bool interfaces = false, serialDriver = false;
    std::error_code inner;
    std::vector<std::string> names;
    for (const auto& sub : std::filesystem::directory_iterator(at, inner))
      if (sub.path().filename().string().rfind(bus + ":", 0) == 0)
        names.push_back(sub.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!ReadAttribute(at + name + "/bInterfaceNumber")) continue;
      const std::string driver = LinkTargetName(at + name + "/driver");
      if (!interfaces) adapter.Driver = driver;
      interfaces = true;
      serialDriver = serialDriver || (!driver.empty() && driver != "usbfs");
    }
    if (interfaces && !serialDriver) held.push_back(adapter);
  }
  std::sort(held.begin(), held.end(),
            [](const THeldAdapter& a, const THeldAdapter& b) { return a.Bus < b.Bus; });
  return held;
}

} // namespace Serial
