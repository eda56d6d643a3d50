// What a person is told of the programs that take hold of serial devices by themselves
// (ModemManager, brltty): that one runs and may touch a device, and the udev rule that keeps
// ModemManager away from a USB adapter. The facts come from Serial's grabbers.
#pragma once

#include "serial_grabbers.h"

#include <optional>
#include <string>
#include <vector>

// That grabber runs and may touch device, and what to do about it: one sentence or two, ending
// with a full stop.
std::string GrabberNote(Serial::TGrabber grabber, const Serial::TSerialDevice& device);

// That brltty runs and holds the USB device adapter, so no tty is there, and what to do.
std::string HeldAdapterNote(const Serial::THeldAdapter& adapter);

// The notes for the device at path, for the details of a failed open or detection: a note for
// each program that runs and may touch the serial device path leads to; where it leads to none,
// a note for each USB device that brltty holds. Empty when none runs, path is a network device,
// or what runs cannot be told. Read under root, as ReadSerialDevices reads.
std::vector<std::string> GrabberNotes(const std::string& path, const std::string& root = {});

// The udev rule that keeps ModemManager away from a USB device.
struct TModemManagerRule {
  std::string Line; // ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ..., ENV{...}="1"
  std::string File; // where it belongs: /etc/udev/rules.d/...
  // Why the rule leaves out the serial number, so that it matches every device with these ids;
  // empty when it matches the serial number too.
  std::string WithoutSerial;
};

// The rule for device, matched by its USB ids and its serial number when the device has one that
// a rule can hold as it is. Nothing for a device that is not on USB or whose ids are not four hex
// digits each.
std::optional<TModemManagerRule> ModemManagerRule(const Serial::TSerialDevice& device);
