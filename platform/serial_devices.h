// The serial devices of the machine and what each one is, read from sysfs and /dev under a root
// that is "" for the running system and a prepared tree for tests.
//
// Every tty of the kernel's tty class that has a device behind it is read: USB serial adapters
// (ttyUSB), USB modems and other CDC ACM devices (ttyACM), the serial-core UART ports (ttyS,
// ttyAMA and the like) and Bluetooth RFCOMM links. Virtual terminals, pseudo-terminals and the
// console have none and are left out; a serial device that the kernel writes its console to
// (console=ttyS0) is marked. Nothing is opened: the kernel's attributes say it all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Serial {

enum class TDeviceKind {
  UsbAdapter, // a USB serial adapter, ttyUSB
  UsbAcm,     // a USB CDC ACM device, ttyACM
  Uart,       // a serial-core UART port, ttyS, ttyAMA, ...
  Bluetooth,  // an RFCOMM link, rfcomm
  Other,
};

// "usb-serial", "usb-acm", "uart", "bluetooth", "other".
const char* DeviceKindName(TDeviceKind kind);

// What the USB device behind a tty says of itself. Any attribute the kernel lacks is empty.
struct TUsbDetails {
  std::string VendorId;  // four hex digits, e.g. "0403"
  std::string ProductId; // e.g. "6001"
  std::string Manufacturer;
  std::string Product;
  std::string SerialNumber;
  std::string Interface;          // bInterfaceNumber, e.g. "00"
  std::optional<int> AdapterPort; // the port of a multi-port adapter (ttyUSB only)
};

// What the kernel found at a UART port.
struct TUartDetails {
  std::optional<int> Type; // the UART type; 0 when no UART answered there, none when unknown
  std::string IoPort;      // e.g. "0x3F8"
  std::optional<int> Irq;
};

// The name of a UART type as the kernel numbers them: 4 gives "16550A", 0 "none". Empty for a
// number it does not know.
std::string UartTypeName(int type);

struct TSerialDevice {
  std::string Name; // the tty: "ttyUSB0"
  std::string Node; // its node: "/dev/ttyUSB0"
  TDeviceKind Kind = TDeviceKind::Other;
  std::string Subsystem; // of the hardware device: "usb-serial", "usb", "pnp", "platform", ...
  std::string Driver;    // of the hardware device: "ftdi_sio", "cdc_acm", "serial", ...
  std::optional<TUsbDetails> Usb;
  std::optional<TUartDetails> Uart;
  // Its name under /dev/serial/by-id, which stays the same when the device is plugged in again
  // elsewhere. Empty when it has none.
  std::string ById;
  // Other ttys that say of themselves exactly what this one does (two adapters with the same
  // serial number): udev gives only one of them a by-id name, and which one may change.
  std::vector<std::string> SameIdentity;
  bool NodeExists = false; // its node is in /dev
  // The kernel writes its console to it (it is named in /sys/class/tty/console/active): a
  // detection there would retune the operator's terminal and write frames to it.
  bool Console = false;

  // True when the device can be used: its node exists and it is not a UART port where the
  // kernel found no UART.
  bool Present() const;

  // One line for a person, in the user's language: "FTDI FT232R USB UART (USB 0403:6001, serial
  // A600ABCD)", "16550A UART at 0x3F8, irq 4", "no UART (driver serial8250)"; ", kernel console"
  // follows for the console.
  std::string Description() const;

  // The name to bind the device by: its by-id name when it has one that no other device
  // shares, else its node.
  std::string BindName() const;
};

struct TSerialDevices {
  std::string Root;
  // False when the kernel's tty class cannot be read (some containers): then nothing is known
  // of the devices present, which is not the same as there being none. Problem says why.
  bool Listed = false;
  std::string Problem;
  // Every tty with a device behind it, present or not, in natural order of name (ttyS2 before
  // ttyS10).
  std::vector<TSerialDevice> All;

  // The devices present, in the same order.
  std::vector<TSerialDevice> Present() const;
  // The device of a tty name; null when there is none.
  const TSerialDevice* Find(std::string_view name) const;
};

// Reads the serial devices under root.
TSerialDevices ReadSerialDevices(const std::string& root = {});

// The kernel gives a sysfs attribute at most a page, and a page is at most 64 KiB.
constexpr std::size_t MaxAttributeBytes = std::size_t{64} * 1024;

// A sysfs attribute (or another small file of the system's): its text without the line break
// and blanks it ends with. Nothing when it is missing, unreadable or longer than maxBytes.
std::optional<std::string> ReadAttribute(const std::string& file,
                                         std::size_t maxBytes = MaxAttributeBytes);

// The folder path is in ("/" for one at the top); no link is followed.
std::string ParentFolder(const std::string& path);

// The name a sysfs link such as "subsystem" or "driver" leads to; empty when it is missing.
std::string LinkTargetName(const std::string& link);

// Follows the symbolic links of path under root, a link with an absolute target leading back
// into root, and gives the name it ends at, absolute and without root (see
// Platform::FollowLinks). A relative path starts from the working folder. Nothing when some part
// of it does not exist or the links loop.
std::optional<std::string> ResolveUnderRoot(const std::string& root, const std::string& path);

// What a device path leads to.
struct TDeviceLookup {
  bool Exists = false; // something is there
  std::string Node;    // where its links lead, e.g. "/dev/ttyUSB0"; empty when nothing is there
  const TSerialDevice* Device = nullptr; // the serial device, when the node is one of devices
};

// Looks a path up among devices: a by-id name, a link of one's own, or a node. Only a node
// directly in /dev is taken for a device of the tty class, so that a file elsewhere that
// happens to share a tty's name is not mistaken for it.
TDeviceLookup LookUpDevice(const TSerialDevices& devices, const std::string& path);

} // namespace Serial
