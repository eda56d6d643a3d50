// What the port commands (ports, scan, bind, unbind) tell their user: the port entries and the
// serial devices present, the outcome of a scan, and the problems of the bindings files; as
// text for a person or as one JSON object for a script. Everything they print goes through
// here, made safe for the terminal or for JSON.
#pragma once

#include "diagnosis.h"
#include "exchange.h"
#include "line.h"
#include "port_bindings.h"
#include "port_helper.h"
#include "report.h"
#include "serial_devices.h"
#include "serial_grabbers.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// One port entry: what it opens, why, and what is there.
struct TPortEntry {
  Serial::TResolvedPort Binding;
  bool Exists = false; // the device path leads to something
  std::string Node;    // where it leads
  std::string Device;  // the serial device there ("ttyUSB0"), empty when none
  // Whether this user can open it (see Platform::DeviceAccess); nothing for a network device or
  // a path that leads nowhere.
  std::optional<Platform::TDeviceAccess> Access;
};

// A serial device present that no entry opens, and the port suggested for it.
struct TUnboundDevice {
  std::string Device; // its name among the devices
  int Port = 0;       // a port bound nowhere whose own default device is not present; 0: none
  std::string Path;   // the path that binds it (Serial::BindablePath); empty: none can
  Platform::TDeviceAccess Access = Platform::TDeviceAccess::None; // for its node
};

// Everything ports lists.
struct TPortsListing {
  Serial::TBindingFiles Files;
  std::vector<Serial::TBindingProblem> Problems;
  Serial::TSerialDevices Devices;
  std::vector<TPortEntry> Entries;
  std::vector<TUnboundDevice> Unbound;
  // The programs that take hold of serial devices by themselves that run, those that may touch
  // each device (by its name), and the USB devices brltty holds so that they have no tty.
  Serial::TRunningGrabbers Running;
  std::map<std::string, std::vector<Serial::TGrabber>> GrabbedBy;
  std::vector<Serial::THeldAdapter> Held;
};

// The command that binds port to path: "ups-output-cli bind COM2 /dev/serial/by-id/...".
std::string BindCommand(int port, const std::string& path);

// What a binding of port, above the window's entries COM1 to COM8, is for: "the window lists COM1
// to COM8 only; COM9 is for ups-output-cli --port COM9".
std::string BeyondTheWindow(int port);

// ports as text on streams.Out: the bindings files, a table of the entries (port, device, bound
// by, access, what it is), then the devices present that no entry opens, each with its access
// and bind command (and, for a port above COM8, that the window does not list it); below a
// device, what may take hold of it; then the USB devices brltty holds.
void PrintPortsText(const TPortsListing& listing, const TStreams& streams);

// ports as JSON on streams.Out: files, entries (each with access: "yes", "helper", "no", or null
// for a network device or a path that leads nowhere), devices_listed, unbound (each with device,
// access, port, bind, and window: whether the window lists the port), problems and message. Each
// device has grabbed_by, the programs running that may take hold of it ("ModemManager",
// "brltty"); grabbers_listed says whether what runs could be told, and held_by_brltty lists the
// USB devices brltty holds (bus, vendor_id, product_id, manufacturer, product, serial, driver and
// message).
void PrintPortsJson(const TPortsListing& listing, const TStreams& streams);

// A serial device as JSON: name, node, kind, subsystem, driver, description, by_id (or null),
// same_identity, present, console (whether the kernel writes its console to it), usb (or null),
// uart (or null) and grabbed_by (the names of the programs running that may take hold of it).
nlohmann::json DeviceJson(const Serial::TSerialDevice& device,
                          const nlohmann::json& grabbedBy = nlohmann::json::array());

// The problems of the bindings files, as JSON objects of file, line (null for the file as a
// whole) and what.
nlohmann::json ProblemsJson(const std::vector<Serial::TBindingProblem>& problems);

// Prints each problem on streams.Err as a runtime message, "ups-output-cli: FILE:LINE: WHAT".
void PrintProblems(const std::vector<Serial::TBindingProblem>& problems, const TStreams& streams);

enum class TScanOutcome { Found, NotFound, PortError, Failed };

// The outcome's word for scripts: "found", "not-found", "port-error", "failed".
const char* ScanOutcomeName(TScanOutcome outcome);

// The detection on one device of a scan.
struct TScanResult {
  std::string Device;
  std::string Description; // what sysfs says the device is; empty when it says nothing
  TScanOutcome Outcome = TScanOutcome::Failed;
  Serial::TLineStatus Error; // why the open failed, or HungUp, for PortError
  TQueryResult Reply;        // for Found
  // For NotFound: what came back, classified as detect classifies it, and its line.
  TDiagnosisKind Diagnosis = TDiagnosisKind::Silent;
  std::string DiagnosisMessage;
  int Signal = 0; // for Failed: the signal that ended the detection's process, 0 when none did
  // For PortError: what may have taken hold of the device (GrabberNotes), told after why.
  std::vector<std::string> Notes;
};

// A device that a scan of all devices leaves out: the kernel's console.
struct TLeftOut {
  std::string Device;
  std::string Description;
};

// The summary of a scan, one sentence: "1 UPS found on 6 devices.", "No UPS found on 1 device.",
// and with no UPS found, how many could not be opened: "No UPS found on 1 device: it could not be
// opened."
std::string ScanSummary(const std::vector<TScanResult>& results);

// scan as text on streams.Out: a line for each device with what was found there, a line for
// each device left out, then the summary line.
void PrintScanText(const std::vector<TScanResult>& results, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut = {});

// The JSON object of a scan that PrintScanJson prints.
nlohmann::json ScanJson(const std::vector<TScanResult>& results, const char* outcome,
                        const std::string& message, const std::vector<TLeftOut>& leftOut = {});

// scan as JSON on streams.Out: devices, each with the keys of detect (device, dialect,
// present_voltage, offered, selected, outcome, message), description and diagnosis (kind and
// message, for a device where no UPS answered; otherwise null); left_out, each with
// device, description and message; then outcome and message for the scan. Every message is a
// text that says what happened.
void PrintScanJson(const std::vector<TScanResult>& results, const char* outcome,
                   const std::string& message, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut = {});
