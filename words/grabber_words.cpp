#include "grabber_words.h"

#include "language.h"
#include "network_address.h"

#include <algorithm>
#include <cctype>

namespace {

// Four hex digits, as the kernel gives a USB id.
bool IsUsbId(const std::string& id) {
  return id.size() == 4 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// A serial number a rule can match as it is. udev reads a match value as a glob with | between
// alternatives, ends it at a double quote and takes a backslash before one as an escape; a
// device that reports "*" would be matched with every other. Only letters, digits and . _ - are
// taken, which no rule reads specially.
bool SafeInRule(const std::string& serial) {
  return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string UsbIds(const Serial::TUsbDetails& usb) {
  return usb.VendorId + ":" + usb.ProductId;
}

} // namespace

std::string GrabberNote(Serial::TGrabber grabber, const Serial::TSerialDevice& device) {
  if (grabber == Serial::TGrabber::ModemManager) {
    if (!device.Usb)
      // Translators: ModemManager is a program's name, kept as it is; %s is the device path.
      return Language::Fill("ModemManager runs and udev asks it to probe %s: it may send AT "
                            "commands to the UPS and hold the line while it does.",
                            {device.Node});
    // Translators: ModemManager is a program's name and "ups-output-cli bind" a command, both
    // kept as they are; %s is the device path.
    return Language::Fill("ModemManager runs and may probe %s with AT commands, and hold the "
                          "line while it does; ups-output-cli bind prints the udev rule that "
                          "keeps it away.",
                          {device.Node});
  }
  // Translators: brltty is a program's name, kept as it is; %s are the USB ids ("1a86:7523"),
  // then the device path.
  return Language::Fill("brltty runs and claims USB devices with the ids %s for braille "
                        "displays: it may take %s away from its serial driver. If no braille "
                        "display is attached, stop brltty or remove it.",
                        {UsbIds(*device.Usb), device.Node});
}

std::string HeldAdapterNote(const Serial::THeldAdapter& adapter) {
  std::string what = adapter.Usb.Manufacturer;
  if (!adapter.Usb.Product.empty()) what += (what.empty() ? "" : " ") + adapter.Usb.Product;
  if (what.empty()) what = Language::Text("USB device");
  // Translators: brltty is a program's name, kept as it is; %s are what the device is ("QinHeng
  // USB Serial"), its USB ids ("1a86:7523"), then its place on the bus ("1-2").
  return Language::Fill("brltty runs and holds %s (USB %s at %s) for a braille display, so no "
                        "serial driver has it and it has no tty. If it is a serial adapter, "
                        "stop brltty or remove it, then plug the adapter in again.",
                        {what, UsbIds(adapter.Usb), adapter.Bus});
}

std::vector<std::string> GrabberNotes(const std::string& path, const std::string& root) {
  std::vector<std::string> notes;
  if (Serial::IsNetworkName(path)) return notes;
  const Serial::TRunningGrabbers running = Serial::ReadRunningGrabbers(root);
  if (!running.Listed || !(running.ModemManager || running.Brltty)) return notes;
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(root);
  const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, path);
  if (lookup.Device) {
    for (const Serial::TGrabber grabber : Serial::GrabbersOf(*lookup.Device, running, root))
      notes.push_back(GrabberNote(grabber, *lookup.Device));
    return notes;
  }
  if (running.Brltty)
    for (const Serial::THeldAdapter& adapter : Serial::ReadHeldAdapters(root))
      notes.push_back(HeldAdapterNote(adapter));
  return notes;
}

std::optional<TModemManagerRule> ModemManagerRule(const Serial::TSerialDevice& device) {
  if (!device.Usb || !IsUsbId(device.Usb->VendorId) || !IsUsbId(device.Usb->ProductId))
    return std::nullopt;
  const Serial::TUsbDetails& usb = *device.Usb;
  TModemManagerRule rule;
  rule.File = "/etc/udev/rules.d/70-ups-output-modemmanager.rules";
  rule.Line =
      "ATTRS{idVendor}==\"" + usb.VendorId + "\", ATTRS{idProduct}==\"" + usb.ProductId + "\", ";
  if (SafeInRule(usb.SerialNumber))
    rule.Line += "ATTRS{serial}==\"" + usb.SerialNumber + "\", ";
  else if (usb.SerialNumber.empty())
    rule.WithoutSerial = Language::Text("the device reports no serial number");
  else
    rule.WithoutSerial =
        Language::Text("its serial number has characters that a udev rule reads specially");
  rule.Line += "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
  return rule;
}
