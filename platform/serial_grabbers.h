// The programs that take hold of serial devices by themselves, and the devices they may touch:
// ModemManager, which probes new ttys with AT commands unless udev marks them to be left alone,
// and brltty, which claims the USB adapters whose ids braille displays share. What is read comes
// from /proc, udev's database in /run/udev and sysfs, all under a root that is "" for the running
// system and a prepared tree for tests, as for the serial devices.
//
// Running programs are looked for in /proc rather than asked of the system bus: brltty owns no
// bus name, so /proc is needed for it anyway, one way serves both, and the command-line program
// needs no bus connection to list ports. Where /proc hides other users' processes (hidepid), what
// runs cannot be told, and nothing is said of it.
#pragma once

#include "serial_devices.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Serial {

enum class TGrabber { ModemManager, Brltty };

// The program's name as its process is named: "ModemManager", "brltty".
const char* GrabberName(TGrabber grabber);

// Which of the programs run.
struct TRunningGrabbers {
  // False when /proc cannot be read, or hides the processes of others (PID 1 is not seen): then
  // nothing is known of what runs, and neither program is taken to run.
  bool Listed = false;
  bool ModemManager = false;
  bool Brltty = false;
};

// Looks through the processes in root's /proc for a process named ModemManager or brltty.
TRunningGrabbers ReadRunningGrabbers(const std::string& root = {});

// True when vendor:product (four hex digits each, any case) is one of the USB serial bridges that
// brltty claims for the braille displays built on them.
bool BrlttyClaims(const std::string& vendorId, const std::string& productId);

// The properties udev keeps for the character device major:minor ("188:0") in root's
// /run/udev/data, from its E: lines. Nothing when udev keeps no entry for it, or it cannot be read.
std::optional<std::map<std::string, std::string>> ReadUdevProperties(const std::string& root,
                                                                     const std::string& devNumber);

// The programs running that may touch device: ModemManager for a USB tty (or a UART port udev
// asks it to probe) that udev does not mark ID_MM_DEVICE_IGNORE or ID_MM_PORT_IGNORE, on the tty
// or its USB device; brltty for a USB device whose ids it claims. Empty when none may.
std::vector<TGrabber> GrabbersOf(const TSerialDevice& device, const TRunningGrabbers& running,
                                 const std::string& root = {});

// A USB device whose ids brltty claims and that has no serial driver bound: brltty holds it (its
// interface bound to usbfs) or let it go without a driver taking it again, so no tty is there.
struct THeldAdapter {
  std::string Bus; // its place on the bus: "1-2"
  TUsbDetails Usb;
  std::string Driver; // of its first interface: "usbfs", or empty for none
};

// The USB devices under root's /sys/bus/usb/devices whose ids brltty claims and whose interfaces
// have no driver or usbfs, in order of their place on the bus.
std::vector<THeldAdapter> ReadHeldAdapters(const std::string& root = {});

} // namespace Serial
