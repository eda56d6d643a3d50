#include "port_report.h"

#include "detection.h"
#include "grabber_words.h"
#include "language.h"
#include "network_address.h"
#include "network_words.h"
#include "open_failure.h"
#include "safe_text.h"
#include "serial_port.h"
#include "word_lists.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace {

using nlohmann::json;

json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

template <typename T> json ValueOrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

// Where a binding comes from, short: "default", "option", "user file:3".
std::string BoundBy(const Serial::TResolvedPort& binding) {
  std::string text = Serial::BindingSourceText(binding.Source);
  if (binding.Line > 0) text += ":" + std::to_string(binding.Line);
  return text;
}

// A network device's kind and server, or null for a local path.
json NetworkJson(const std::string& path) {
  const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(path);
  if (!Serial::IsNetworkName(path) || !parsed.Address) return nullptr;
  const bool rfc2217 = parsed.Address->Kind == Serial::TNetworkKind::Rfc2217;
  return {{"kind", rfc2217 ? "rfc2217" : "tcp"},
          {"host", parsed.Address->Host},
          {"port", parsed.Address->Port},
          {"tls", parsed.Address->Tls},
          {"line_set_by", rfc2217 ? "program" : "server"}};
}

// What an entry's device path leads to, for a person.
std::string WhatIsThere(const TPortsListing& listing, const TPortEntry& entry) {
  // A network device is not looked for on this machine, nor contacted for a listing.
  if (Serial::IsNetworkName(entry.Binding.Path)) {
    const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(entry.Binding.Path);
    return parsed.Address ? Serial::NetworkDescription(*parsed.Address)
                          // Translators: %s is why the text is no network device's name.
                          : Language::Fill("not a valid network device name: %s",
                                           {Serial::NetworkNameProblemText(parsed)});
  }
  // Translators: what a port's device path leads to, in the table of ports: nothing.
  if (!entry.Exists) return Language::Text("does not exist");
  const Serial::TSerialDevice* device = listing.Devices.Find(entry.Device);
  if (!device) return Language::Text("not a serial device of this machine");
  std::string text = device->Description();
  if (entry.Binding.Path != device->Node) text = device->Name + ": " + text;
  if (!device->SameIdentity.empty())
    // Translators: %s are what the device is, then the other devices ("ttyUSB1, ttyUSB2").
    text = Language::Fill("%s; reports the same serial number as %s",
                          {text, Joined(device->SameIdentity, ", ")});
  return text;
}

// The programs running that may take hold of the device of that name.
const std::vector<Serial::TGrabber>& GrabbersOf(const TPortsListing& listing,
                                                const std::string& name) {
  static const std::vector<Serial::TGrabber> None;
  const auto found = listing.GrabbedBy.find(name);
  return found == listing.GrabbedBy.end() ? None : found->second;
}

json GrabbedByJson(const TPortsListing& listing, const std::string& name) {
  json names = json::array();
  for (const Serial::TGrabber grabber : GrabbersOf(listing, name))
    names.push_back(Serial::GrabberName(grabber));
  return names;
}

// Adds rows to lines as columns padded to their widest cell, two blanks apart. A cell is as wide
// as the line writer shows it, once made safe for the terminal; the blanks keep each cell's
// bytes apart, so that it is shown as it would be on its own.
void AddTable(TLines& lines, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], Platform::TerminalColumns(Platform::TerminalText(row[i])));
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size())
        line += std::string(
            widths[i] - Platform::TerminalColumns(Platform::TerminalText(row[i])) + 2, ' ');
    }
    lines.push_back(line);
  }
}

// The devices present that no entry opens: node and description, why the node is to be bound
// when the device has no name of its own, and the bind command.
// The access as a script reads it, and as the table shows it.
const char* AccessName(Platform::TDeviceAccess access) {
  switch (access) {
  case Platform::TDeviceAccess::Direct:
    return "yes";
  case Platform::TDeviceAccess::Helper:
    return "helper";
  case Platform::TDeviceAccess::None:
    break;
  }
  return "no";
}

std::string AccessWords(Platform::TDeviceAccess access) {
  switch (access) {
  case Platform::TDeviceAccess::Direct:
    // Translators: in the table of ports, whether this user can open the device: yes, directly.
    return Language::Text("yes");
  case Platform::TDeviceAccess::Helper:
    // Translators: in the table of ports: after the port helper's authorisation.
    return Language::Text("through the helper");
  case Platform::TDeviceAccess::None:
    break;
  }
  // Translators: in the table of ports: this user cannot open the device at all.
  return Language::Text("no");
}

std::vector<std::vector<std::string>> UnboundRows(const TPortsListing& listing) {
  std::vector<std::vector<std::string>> rows;
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    rows.push_back({"  " + device.Node, AccessWords(item.Access), device.Description()});
    for (const Serial::TGrabber grabber : GrabbersOf(listing, device.Name))
      rows.push_back({"", "", GrabberNote(grabber, device)});
    if (!device.SameIdentity.empty())
      // Translators: %s are the other devices, "ttyUSB1, ttyUSB2".
      rows.push_back({"", "",
                      Language::Fill("reports the same maker, product and serial number as "
                                     "%s, so /dev/serial/by-id cannot tell them apart: bind "
                                     "its node, which may change when it is plugged in again",
                                     {Joined(device.SameIdentity, ", ")})});
    if (item.Path.empty())
      rows.push_back({"", "", Language::Text("its names cannot be written into a bindings file")});
    else if (item.Port == 0)
      rows.push_back({"", "", Language::Text("no port is free: unbind one first")});
    else
      rows.push_back({"", "", BindCommand(item.Port, item.Path)});
    if (!item.Path.empty() && item.Port > Serial::WindowPortCount)
      rows.push_back({"", "", BeyondTheWindow(item.Port)});
  }
  return rows;
}

// What the detection found on a device, after its name: "PAR dialect, present output voltage
// 230 V, offered voltages: 200 208 220 [230] 240".
std::string FoundWords(const TScanResult& result) {
  const TDetectionText text = DetectionText(result.Reply, OfferedVoltages(result.Reply));
  if (text.Voltage.empty())
    // Translators: %s are the dialect ("PAR dialect"), then the voltages offered, a blank apart.
    return Language::Fill("%s, offered voltages: %s", {text.Dialect, text.Offered});
  // Translators: %s are the dialect ("PAR dialect"), the present voltage ("230 V"), then the
  // voltages offered, a blank apart, the present one in brackets.
  return Language::Fill("%s, present output voltage %s, offered voltages: %s",
                        {text.Dialect, text.Voltage, text.Offered});
}

// Why the detection on a device came to no result.
std::string FailureWords(const TScanResult& result) {
  if (result.Signal == 0) return Language::Text("it ended without a result");
  const std::string number = std::to_string(result.Signal);
  const char* name = sigabbrev_np(result.Signal);
  if (!name) return Language::Fill("its process was ended by signal %s", {number});
  // Translators: %s are the signal's number, then its name, "SIGKILL".
  return Language::Fill("its process was ended by signal %s (%s)",
                        {number, std::string("SIG") + name});
}

// Where no UPS answered on device (the device, perhaps with what it is in brackets): that, and
// the diagnosis as detect gives it.
std::string NotFoundWords(const std::string& device, const TScanResult& result) {
  // Translators: a line of a scan: %s is the device, with what it is in brackets.
  return Language::Fill("%s: no UPS answered", {device}) + ". " +
         Language::Fill("Diagnosis (%s): %s",
                        {DiagnosisKindName(result.Diagnosis), result.DiagnosisMessage});
}

std::string ScanMessage(const TScanResult& result) {
  switch (result.Outcome) {
  case TScanOutcome::Found:
    // Translators: %s are the device path, then what was found ("PAR dialect, present output
    // voltage 230 V, offered voltages: ...").
    return Language::Fill("UPS found on %s: %s.", {result.Device, FoundWords(result)});
  case TScanOutcome::NotFound:
    return NotFoundWords(result.Device, result);
  case TScanOutcome::PortError: {
    std::string message = OpenFailure(result.Device, result.Error);
    for (const std::string& note : result.Notes)
      message += " " + note;
    return message;
  }
  case TScanOutcome::Failed:
    break;
  }
  // Translators: %s are the device path, then why there is no result ("it ended without a
  // result").
  return Language::Fill("The detection on %s failed: %s.", {result.Device, FailureWords(result)});
}

// What a scan found on one device, as a line of its text.
std::string ScanLine(const TScanResult& result) {
  std::string device = result.Device;
  if (!result.Description.empty()) device += " (" + result.Description + ")";
  switch (result.Outcome) {
  case TScanOutcome::Found:
    // Translators: a line of a scan: %s are the device, with what it is in brackets, then what
    // was found ("PAR dialect, present output voltage 230 V, offered voltages: ...").
    return Language::Fill("%s: UPS found, %s", {device, FoundWords(result)});
  case TScanOutcome::NotFound:
    return NotFoundWords(device, result);
  case TScanOutcome::PortError:
    // A device that opened and then went away says so itself.
    if (result.Error.Error == Serial::TLineError::HungUp)
      return device + ": " + ScanMessage(result);
    // Translators: a line of a scan: %s are the device, with what it is in brackets, then why
    // it cannot be opened.
    return Language::Fill("%s: cannot open: %s", {device, ScanMessage(result)});
  case TScanOutcome::Failed:
    break;
  }
  // Translators: a line of a scan: %s are the device, with what it is in brackets, then why there
  // is no result ("it ended without a result").
  return Language::Fill("%s: the detection failed: %s", {device, FailureWords(result)});
}

// Why a device was left out, and how to scan it all the same: the command ends it, with no full
// stop to be copied with it.
std::string LeftOutMessage(const TLeftOut& device) {
  // Translators: %s is the device path, both times.
  return Language::Fill("%s is the kernel's console, left out of a scan of all devices: a "
                        "detection would retune it and write query frames to it. To scan it all "
                        "the same, name it: ups-output-cli scan %s",
                        {device.Device, device.Device});
}

} // namespace

std::string BindCommand(int port, const std::string& path) {
  return "ups-output-cli bind " + Serial::PortName(port) + " " + path;
}

std::string BeyondTheWindow(int port) {
  const std::string first = Serial::PortName(1);
  const std::string last = Serial::PortName(Serial::WindowPortCount);
  const std::string name = Serial::PortName(port);
  // Translators: %s are the window's first and last port ("COM1", "COM8"), then the port named,
  // twice.
  return Language::Fill("the window lists %s to %s only; %s is for ups-output-cli --port %s",
                        {first, last, name, name});
}

void PrintPortsText(const TPortsListing& listing, const TStreams& streams) {
  const std::string& user = listing.Files.User;
  const std::string& system = listing.Files.System;
  const auto present = [](const std::string& path) {
    // Translators: %s is the path of a bindings file that is not there.
    return FileExists(path) ? path : Language::Fill("%s (missing)", {path});
  };
  TLines lines{Language::Text("Bindings files:")};
  // Translators: the bindings file of the user, and below it that of the system.
  AddTable(lines, {{"  " + std::string(Language::Text("user:")),
                    user.empty() ? Language::Text("none (no home folder)") : present(user)},
                   {"  " + std::string(Language::Text("system:")), present(system)}});
  lines.push_back("");

  // Translators: the headings of the table of ports: the port, the device path it opens, where
  // that binding comes from ("default", "user file:3"), what the path leads to.
  std::vector<std::vector<std::string>> rows{{Language::Text("Port"), Language::Text("Device"),
                                              Language::Text("Bound by"), Language::Text("Access"),
                                              Language::Text("What is there")}};
  // What may take hold of an entry's device follows it, below what is there.
  for (const TPortEntry& entry : listing.Entries) {
    rows.push_back({Serial::PortName(entry.Binding.Port), entry.Binding.Path,
                    BoundBy(entry.Binding), entry.Access ? AccessWords(*entry.Access) : "",
                    WhatIsThere(listing, entry)});
    if (const Serial::TSerialDevice* device = listing.Devices.Find(entry.Device))
      for (const Serial::TGrabber grabber : GrabbersOf(listing, device->Name))
        rows.push_back({"", "", "", "", GrabberNote(grabber, *device)});
  }
  AddTable(lines, rows);
  lines.push_back("");

  if (!listing.Devices.Listed) {
    lines.push_back(listing.Devices.Problem + ".");
  } else if (listing.Unbound.empty()) {
    lines.push_back(Language::Text("Every serial device present has an entry."));
  } else {
    lines.push_back(Language::Text("Serial devices present that no entry opens:"));
    AddTable(lines, UnboundRows(listing));
  }
  if (!listing.Held.empty()) {
    lines.push_back("");
    lines.push_back(Language::Text("USB devices that brltty holds, which have no tty:"));
    for (const Serial::THeldAdapter& adapter : listing.Held)
      lines.push_back("  " + HeldAdapterNote(adapter));
  }
  PrintLines(streams.Out, lines);
}

void PrintPortsJson(const TPortsListing& listing, const TStreams& streams) {
  json entries = json::array();
  for (const TPortEntry& entry : listing.Entries) {
    const Serial::TSerialDevice* device = listing.Devices.Find(entry.Device);
    entries.push_back({{"port", Serial::PortName(entry.Binding.Port)},
                       {"path", entry.Binding.Path},
                       {"source", Serial::BindingSourceName(entry.Binding.Source)},
                       {"file", TextOrNull(entry.Binding.File)},
                       {"line", entry.Binding.Line > 0 ? json(entry.Binding.Line) : json(nullptr)},
                       {"exists", entry.Exists},
                       {"access", entry.Access ? json(AccessName(*entry.Access)) : json(nullptr)},
                       {"node", TextOrNull(entry.Node)},
                       {"device", device ? DeviceJson(*device, GrabbedByJson(listing, device->Name))
                                         : json(nullptr)},
                       {"network", NetworkJson(entry.Binding.Path)}});
  }
  json unbound = json::array();
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    const bool suggested = item.Port > 0 && !item.Path.empty();
    unbound.push_back(
        {{"device", DeviceJson(device, GrabbedByJson(listing, device.Name))},
         {"access", AccessName(item.Access)},
         {"port", suggested ? json(Serial::PortName(item.Port)) : json(nullptr)},
         {"bind", suggested ? json(BindCommand(item.Port, item.Path)) : json(nullptr)},
         {"window", suggested ? json(item.Port <= Serial::WindowPortCount) : json(nullptr)}});
  }
  json held = json::array();
  for (const Serial::THeldAdapter& adapter : listing.Held)
    held.push_back({{"bus", adapter.Bus},
                    {"vendor_id", adapter.Usb.VendorId},
                    {"product_id", adapter.Usb.ProductId},
                    {"manufacturer", adapter.Usb.Manufacturer},
                    {"product", adapter.Usb.Product},
                    {"serial", adapter.Usb.SerialNumber},
                    {"driver", TextOrNull(adapter.Driver)},
                    {"message", HeldAdapterNote(adapter)}});
  const json report = {
      {"files",
       {{"user", TextOrNull(listing.Files.User)}, {"system", TextOrNull(listing.Files.System)}}},
      {"entries", entries},
      {"devices_listed", listing.Devices.Listed},
      {"unbound", unbound},
      {"grabbers_listed", listing.Running.Listed},
      {"held_by_brltty", held},
      {"problems", ProblemsJson(listing.Problems)},
      {"message", listing.Devices.Listed ? "" : listing.Devices.Problem + "."}};
  PrintJson(streams.Out, report);
}

json DeviceJson(const Serial::TSerialDevice& device, const json& grabbedBy) {
  json usb = nullptr;
  if (device.Usb)
    usb = {{"vendor_id", device.Usb->VendorId},
           {"product_id", device.Usb->ProductId},
           {"manufacturer", device.Usb->Manufacturer},
           {"product", device.Usb->Product},
           {"serial", device.Usb->SerialNumber},
           {"interface", device.Usb->Interface},
           {"adapter_port", ValueOrNull(device.Usb->AdapterPort)}};
  json uart = nullptr;
  if (device.Uart)
    uart = {{"type", ValueOrNull(device.Uart->Type)},
            {"type_name", device.Uart->Type ? TextOrNull(Serial::UartTypeName(*device.Uart->Type))
                                            : json(nullptr)},
            {"io_port", TextOrNull(device.Uart->IoPort)},
            {"irq", ValueOrNull(device.Uart->Irq)}};
  return {{"name", device.Name},
          {"node", device.Node},
          {"kind", Serial::DeviceKindName(device.Kind)},
          {"subsystem", device.Subsystem},
          {"driver", device.Driver},
          {"description", device.Description()},
          {"by_id", TextOrNull(device.ById)},
          {"same_identity", device.SameIdentity},
          {"present", device.Present()},
          {"console", device.Console},
          {"usb", usb},
          {"uart", uart},
          {"grabbed_by", grabbedBy}};
}

json ProblemsJson(const std::vector<Serial::TBindingProblem>& problems) {
  json list = json::array();
  for (const Serial::TBindingProblem& problem : problems)
    list.push_back({{"file", problem.File},
                    {"line", problem.Line > 0 ? json(problem.Line) : json(nullptr)},
                    {"what", problem.What}});
  return list;
}

void PrintProblems(const std::vector<Serial::TBindingProblem>& problems, const TStreams& streams) {
  for (const Serial::TBindingProblem& problem : problems)
    PrintError({Serial::FormatProblem(problem)}, streams);
}

const char* ScanOutcomeName(TScanOutcome outcome) {
  switch (outcome) {
  case TScanOutcome::Found:
    return "found";
  case TScanOutcome::NotFound:
    return "not-found";
  case TScanOutcome::PortError:
    return "port-error";
  case TScanOutcome::Failed:
    break;
  }
  return "failed";
}

std::string ScanSummary(const std::vector<TScanResult>& results) {
  std::size_t found = 0, unopened = 0;
  for (const TScanResult& result : results) {
    found += result.Outcome == TScanOutcome::Found;
    // A line that opened and then went away was opened all the same.
    unopened += result.Outcome == TScanOutcome::PortError &&
                result.Error.Error != Serial::TLineError::HungUp;
  }
  const std::string count = std::to_string(results.size());
  if (found == 0 && unopened == results.size())
    return Language::FillCount("No UPS found on %s device: it could not be opened.",
                               "No UPS found on %s devices: none of them could be opened.",
                               results.size(), {count});
  if (found == 0 && unopened > 0)
    // Translators: %s are the number of devices scanned (2 or more), then how many of them
    // could not be opened, fewer than all.
    return Language::FillCount("No UPS found on %s devices: %s of them could not be opened.",
                               "No UPS found on %s devices: %s of them could not be opened.",
                               unopened, {count, std::to_string(unopened)});
  if (found == 0)
    return Language::FillCount("No UPS found on %s device.", "No UPS found on %s devices.",
                               results.size(), {count});
  const std::string devices =
      // Translators: the devices a scan looked at, in "%s UPS found on %s.".
      Language::FillCount("%s device", "%s devices", results.size(), {count});
  // Translators: %s are the number of UPSes found, then the devices looked at ("6 devices").
  return Language::FillCount("%s UPS found on %s.", "%s UPSes found on %s.", found,
                             {std::to_string(found), devices});
}

void PrintScanText(const std::vector<TScanResult>& results, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut) {
  TLines lines;
  for (const TScanResult& result : results)
    lines.push_back(ScanLine(result));
  for (const TLeftOut& device : leftOut)
    lines.push_back(LeftOutMessage(device));
  lines.push_back(ScanSummary(results));
  PrintLines(streams.Out, lines);
}

json ScanJson(const std::vector<TScanResult>& results, const char* outcome,
              const std::string& message, const std::vector<TLeftOut>& leftOut) {
  json devices = json::array();
  for (const TScanResult& result : results) {
    json device = {{"device", result.Device},
                   {"description", result.Description},
                   {"outcome", ScanOutcomeName(result.Outcome)},
                   {"message", ScanMessage(result)},
                   {"diagnosis", result.Outcome == TScanOutcome::NotFound
                                     ? json{{"kind", DiagnosisKindName(result.Diagnosis)},
                                            {"message", result.DiagnosisMessage}}
                                     : json(nullptr)}};
    device.update(result.Outcome == TScanOutcome::Found
                      ? DetectionJson(result.Reply, OfferedVoltages(result.Reply))
                      : NoDetectionJson());
    devices.push_back(device);
  }
  json left = json::array();
  for (const TLeftOut& device : leftOut)
    left.push_back({{"device", device.Device},
                    {"description", device.Description},
                    {"message", LeftOutMessage(device)}});
  return {{"devices", devices}, {"left_out", left}, {"outcome", outcome}, {"message", message}};
}

void PrintScanJson(const std::vector<TScanResult>& results, const char* outcome,
                   const std::string& message, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut) {
  PrintJson(streams.Out, ScanJson(results, outcome, message, leftOut));
  // A script that only tests the exit code still tells its user why.
  if (std::string_view(outcome) != "found" && !message.empty()) PrintError({message}, streams);
}
