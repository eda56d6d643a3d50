// A prepared tree shaped like a machine's sysfs and /dev, built with real relative symbolic
// links as the kernel and udev make them, for reading the serial devices under a root.
#pragma once

#include "temp_folder.h"

#include <filesystem>
#include <fstream>
#include <string>

// What a USB device in the tree says of itself.
struct TTreeUsb {
  std::string Bus = "1-2"; // the device's place on the bus
  std::string VendorId = "0403", ProductId = "6001";
  std::string Manufacturer = "FTDI", Product = "FT232R USB UART", Serial = "A600ABCD";
  std::string ById = "usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0"; // "" for none
};

class TSysfsTree {
public:
  TSysfsTree() {
    for (const char* bus : {"usb", "usb-serial", "pnp", "serial-base", "platform"})
      Dir("sys/bus/" + std::string(bus) + "/drivers");
    Dir("sys/class/tty");
    Dir("dev/serial/by-id");
  }

  const std::string& Root() const { return FFolder.Path(); }
  std::string operator/(const std::string& relative) const { return FFolder / relative; }

  void Dir(const std::string& relative) const {
    std::filesystem::create_directories(FFolder / relative);
  }
  void File(const std::string& relative, const std::string& content) const {
    FFolder.Write(relative, content + "\n");
  }
  // A link at relative leading to target (both below the root), relative as the kernel has them.
  void Link(const std::string& relative, const std::string& target) const {
    const std::filesystem::path at = FFolder / relative;
    std::filesystem::create_directories(at.parent_path());
    if (std::filesystem::is_symlink(at)) return; // shared by several ttys
    std::filesystem::create_symlink(
        std::filesystem::path(FFolder / target).lexically_relative(at.parent_path()), at);
  }
  void Remove(const std::string& relative) const {
    std::filesystem::remove_all(FFolder / relative);
  }

  // The tty's own folder below hardware, its class entry and its /dev node.
  void Tty(const std::string& name, const std::string& hardware) const {
    const std::string tty = hardware + "/tty/" + name;
    Dir(tty);
    File(tty + "/dev", "4:" + std::to_string(64 + FTtys++)); // each its own, for udev's data
    Link(tty + "/device", hardware);
    Link(tty + "/subsystem", "sys/class/tty");
    Link("sys/class/tty/" + name, tty);
    File("dev/" + name, "");
  }

  static std::string UsbDevice(const std::string& bus) {
    return "sys/devices/pci0000:00/0000:00:14.0/usb1/" + bus;
  }

  // A USB serial adapter: the device, its interface, the usb-serial port, then the tty.
  void UsbAdapter(const std::string& name, const TTreeUsb& usb = {}) const {
    UsbAttributes(usb, "1", "ftdi_sio");
    const std::string port = UsbDevice(usb.Bus) + "/" + usb.Bus + ":1.0/" + name;
    File(port + "/port_number", "0");
    Link(port + "/subsystem", "sys/bus/usb-serial");
    Link(port + "/driver", "sys/bus/usb-serial/drivers/ftdi_sio");
    Tty(name, port);
    if (!usb.ById.empty()) Link("dev/serial/by-id/" + usb.ById, "dev/" + name);
  }

  // A CDC ACM device: the tty hangs off the control interface.
  void Acm(const std::string& name, const TTreeUsb& usb) const {
    UsbAttributes(usb, "2", "cdc_acm");
    Tty(name, UsbDevice(usb.Bus) + "/" + usb.Bus + ":1.0");
    if (!usb.ById.empty()) Link("dev/serial/by-id/" + usb.ById, "dev/" + name);
  }

  // An on-board 16550A on the PNP bus: newer kernels put two serial-base devices between the
  // PNP device and the tty, older ones none.
  void PnpUart(const std::string& name, bool serialBaseLayout) const {
    const std::string pnp = "sys/devices/pnp0/00:04";
    Link(pnp + "/subsystem", "sys/bus/pnp");
    Link(pnp + "/driver", "sys/bus/pnp/drivers/serial");
    std::string hardware = pnp;
    if (serialBaseLayout) {
      Link(pnp + "/00:04:0/subsystem", "sys/bus/serial-base");
      Link(pnp + "/00:04:0/driver", "sys/bus/serial-base/drivers/port");
      Link(pnp + "/00:04:0/00:04:0.0/subsystem", "sys/bus/serial-base");
      Link(pnp + "/00:04:0/00:04:0.0/driver", "sys/bus/serial-base/drivers/port");
      hardware = pnp + "/00:04:0/00:04:0.0";
    }
    Tty(name, hardware);
    UartAttributes(hardware + "/tty/" + name, "4", "0x3F8", "4");
  }

  // A port the 8250 driver registers whether or not a UART is there; here none is.
  void EmptyUart(const std::string& name) const {
    const std::string platform = "sys/devices/platform/serial8250";
    Link(platform + "/subsystem", "sys/bus/platform");
    Link(platform + "/driver", "sys/bus/platform/drivers/serial8250");
    Tty(name, platform);
    UartAttributes(platform + "/tty/" + name, "0", "0x2F8", "3");
  }

  // A tty with no device behind it: a virtual terminal, or an RFCOMM link.
  void Virtual(const std::string& name) const {
    const std::string tty = "sys/devices/virtual/tty/" + name;
    File(tty + "/dev", "4:0");
    Link(tty + "/subsystem", "sys/class/tty");
    Link("sys/class/tty/" + name, tty);
    File("dev/" + name, "");
  }

  // The kernel's console, written to the ttys named (a blank apart: "tty0 ttyS0").
  void Console(const std::string& active) const {
    const std::string tty = "sys/devices/virtual/tty/console";
    File(tty + "/active", active);
    Link(tty + "/subsystem", "sys/class/tty");
    Link("sys/class/tty/console", tty);
    File("dev/console", "");
  }

  // A running process of that name in the tree's /proc. PID 1 is there once any process is.
  void Process(int pid, const std::string& name) const {
    if (pid != 1 && !std::filesystem::exists(FFolder / "proc/1/comm")) Process(1, "systemd");
    File("proc/" + std::to_string(pid) + "/comm", name);
  }

  // udev's database entry for the tty name, from lines ("E:ID_MM_DEVICE_IGNORE=1").
  void UdevData(const std::string& name, const std::string& lines) const {
    std::ifstream dev(FFolder / ("sys/class/tty/" + name + "/dev"));
    std::string number;
    std::getline(dev, number);
    File("run/udev/data/c" + number, lines);
  }

  // A USB device brltty holds: its interface bound to usbfs (or driver "" for none), no tty.
  void HeldAdapter(const TTreeUsb& usb, const std::string& driver = "usbfs") const {
    UsbAttributes(usb, "1", driver);
    if (driver.empty()) Remove(UsbDevice(usb.Bus) + "/" + usb.Bus + ":1.0/driver");
  }

  // The machine most tests use: an FTDI adapter, an ACM device, a real ttyS0, an empty ttyS1,
  // tty0 and an RFCOMM link.
  void Machine(bool serialBaseLayout = true) const {
    UsbAdapter("ttyUSB0");
    Acm("ttyACM0", {.Bus = "1-3",
                    .VendorId = "2341",
                    .ProductId = "0043",
                    .Manufacturer = "Acme",
                    .Product = "UPS Link",
                    .Serial = "7523",
                    .ById = "usb-Acme_UPS_Link_7523-if00"});
    PnpUart("ttyS0", serialBaseLayout);
    EmptyUart("ttyS1");
    Virtual("tty0");
    Virtual("rfcomm0");
  }

private:
  void UsbAttributes(const TTreeUsb& usb, const std::string& interfaces,
                     const std::string& driver) const {
    const std::string device = UsbDevice(usb.Bus);
    const std::pair<const char*, const std::string&> attributes[] = {
        {"idVendor", usb.VendorId},
        {"idProduct", usb.ProductId},
        {"manufacturer", usb.Manufacturer},
        {"product", usb.Product},
        {"serial", usb.Serial}};
    for (const auto& [file, value] : attributes)
      File(device + "/" + file, value);
    File(device + "/bNumInterfaces", " " + interfaces);
    Link(device + "/subsystem", "sys/bus/usb");
    Link("sys/bus/usb/devices/" + usb.Bus, device);
    const std::string interface = device + "/" + usb.Bus + ":1.0";
    File(interface + "/bInterfaceNumber", "00");
    Link(interface + "/subsystem", "sys/bus/usb");
    Link(interface + "/driver", "sys/bus/usb/drivers/" + driver);
  }

  void UartAttributes(const std::string& tty, const char* type, const char* port,
                      const char* irq) const {
    File(tty + "/type", type);
    File(tty + "/port", port);
    File(tty + "/irq", irq);
  }

  TTempFolder FFolder;
  mutable int FTtys = 0;
};
