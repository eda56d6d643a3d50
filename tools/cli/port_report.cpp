#include "port_report.h"

#include "detection.h"
#include "network_address.h"
#include "open_failure.h"
#include "safe_text.h"
#include "serial_port.h"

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

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Where a binding comes from, short: "default", "option", "user file:3".
std::string BoundBy(const Serial::TResolvedPort& binding) {
  std::string text = Serial::BindingSourceName(binding.Source);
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
          {"line_set_by", rfc2217 ? "program" : "server"}};
}

// What an entry's device path leads to, for a person.
std::string WhatIsThere(const TPortsListing& listing, const TPortEntry& entry) {
  // A network device is not looked for on this machine, nor contacted for a listing.
  if (Serial::IsNetworkName(entry.Binding.Path)) {
    const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(entry.Binding.Path);
    return parsed.Address ? Serial::NetworkDescription(*parsed.Address)
                          : "not a network device: " + parsed.Why;
  }
  if (!entry.Exists) return "does not exist";
  const Serial::TSerialDevice* device = listing.Devices.Find(entry.Device);
  if (!device) return "not a serial device of this machine";
  std::string text = device->Description();
  if (entry.Binding.Path != device->Node) text = device->Name + ": " + text;
  if (!device->SameIdentity.empty())
    text += "; reports the same serial number as " + Joined(device->SameIdentity);
  return text;
}

// Adds rows to lines as columns padded to their widest cell, two blanks apart. A cell is as wide
// as the line writer shows it, once made safe for the terminal; the blanks keep each cell's
// bytes apart, so that it is shown as it would be on its own.
void AddTable(TLines& lines, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], Platform::TerminalText(row[i]).size());
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size())
        line += std::string(widths[i] - Platform::TerminalText(row[i]).size() + 2, ' ');
    }
    lines.push_back(line);
  }
}

// The devices present that no entry opens: node and description, why the node is to be bound
// when the device has no name of its own, and the bind command.
std::vector<std::vector<std::string>> UnboundRows(const TPortsListing& listing) {
  std::vector<std::vector<std::string>> rows;
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    rows.push_back({"  " + device.Node, device.Description()});
    if (!device.SameIdentity.empty())
      rows.push_back({"", "reports the same maker, product and serial number as " +
                              Joined(device.SameIdentity) +
                              ", so /dev/serial/by-id cannot tell them apart: bind its node, "
                              "which may change when it is plugged in again"});
    if (item.Path.empty())
      rows.push_back({"", "its names cannot be written into a bindings file"});
    else if (item.Port == 0)
      rows.push_back({"", "no port is free: unbind one first"});
    else
      rows.push_back({"", BindCommand(item.Port, item.Path)});
    if (!item.Path.empty() && item.Port > Serial::WindowPortCount)
      rows.push_back({"", BeyondTheWindow(item.Port)});
  }
  return rows;
}

const char* OutcomeWord(TScanOutcome outcome) {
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

// What the detection found on a device, after its name: "PAR dialect, present output voltage
// 230 V, offered voltages: 200 208 220 [230] 240".
std::string FoundWords(const TScanResult& result) {
  const TDetectionText text = DetectionText(result.Reply, OfferedVoltages(result.Reply));
  std::string words = text.Dialect;
  if (!text.Voltage.empty()) words += ", present output voltage " + text.Voltage;
  return words + ", offered voltages: " + text.Offered;
}

// Why the detection on a device came to no result.
std::string FailureWords(const TScanResult& result) {
  if (result.Signal == 0) return "it ended without a result";
  const char* name = sigabbrev_np(result.Signal);
  return "its process was ended by signal " + std::to_string(result.Signal) +
         (name ? std::string(" (SIG") + name + ")" : std::string());
}

std::string ScanMessage(const TScanResult& result) {
  switch (result.Outcome) {
  case TScanOutcome::Found:
    return "UPS found on " + result.Device + ": " + FoundWords(result) + ".";
  case TScanOutcome::NotFound:
    return "No UPS answered on " + result.Device + ".";
  case TScanOutcome::PortError:
    return OpenFailure(result.Device, result.Error);
  case TScanOutcome::Failed:
    break;
  }
  return "The detection on " + result.Device + " failed: " + FailureWords(result) + ".";
}

// What a scan found on one device, as a line of its text.
std::string ScanLine(const TScanResult& result) {
  std::string line = result.Device;
  if (!result.Description.empty()) line += " (" + result.Description + ")";
  line += ": ";
  switch (result.Outcome) {
  case TScanOutcome::Found:
    return line + "UPS found, " + FoundWords(result);
  case TScanOutcome::NotFound:
    return line + "no UPS answered";
  case TScanOutcome::PortError:
    // A device that opened and then went away says so itself.
    if (result.Error == Serial::ErrorHungUp) return line + ScanMessage(result);
    return line + "cannot open: " + ScanMessage(result);
  case TScanOutcome::Failed:
    break;
  }
  return line + "the detection failed: " + FailureWords(result);
}

// Why a device was left out, and how to scan it all the same.
std::string LeftOutMessage(const TLeftOut& device) {
  return device.Device +
         " is the kernel's console, left out of a scan of all devices: a detection would retune "
         "it and write query frames to it. To scan it all the same, name it: ups-output-cli "
         "scan " +
         device.Device;
}

} // namespace

std::string BindCommand(int port, const std::string& path) {
  return "ups-output-cli bind " + Serial::PortName(port) + " " + path;
}

std::string BeyondTheWindow(int port) {
  return "the window lists " + Serial::PortName(1) + " to " +
         Serial::PortName(Serial::WindowPortCount) + " only; " + Serial::PortName(port) +
         " is for ups-output-cli --port " + Serial::PortName(port);
}

void PrintPortsText(const TPortsListing& listing, const TStreams& streams) {
  const std::string& user = listing.Files.User;
  const std::string& system = listing.Files.System;
  TLines lines{"Bindings files:"};
  AddTable(lines, {{"  user:", user.empty() ? "none (no home folder)"
                                            : user + (FileExists(user) ? "" : " (missing)")},
                   {"  system:", system + (FileExists(system) ? "" : " (missing)")}});
  lines.push_back("");

  std::vector<std::vector<std::string>> rows{{"Port", "Device", "Bound by", "What is there"}};
  for (const TPortEntry& entry : listing.Entries)
    rows.push_back({Serial::PortName(entry.Binding.Port), entry.Binding.Path,
                    BoundBy(entry.Binding), WhatIsThere(listing, entry)});
  AddTable(lines, rows);
  lines.push_back("");

  if (!listing.Devices.Listed) {
    lines.push_back(listing.Devices.Problem + ".");
  } else if (listing.Unbound.empty()) {
    lines.push_back("Every serial device present has an entry.");
  } else {
    lines.push_back("Serial devices present that no entry opens:");
    AddTable(lines, UnboundRows(listing));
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
                       {"node", TextOrNull(entry.Node)},
                       {"device", device ? DeviceJson(*device) : json(nullptr)},
                       {"network", NetworkJson(entry.Binding.Path)}});
  }
  json unbound = json::array();
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    const bool suggested = item.Port > 0 && !item.Path.empty();
    unbound.push_back(
        {{"device", DeviceJson(device)},
         {"port", suggested ? json(Serial::PortName(item.Port)) : json(nullptr)},
         {"bind", suggested ? json(BindCommand(item.Port, item.Path)) : json(nullptr)},
         {"window", suggested ? json(item.Port <= Serial::WindowPortCount) : json(nullptr)}});
  }
  const json report = {
      {"files",
       {{"user", TextOrNull(listing.Files.User)}, {"system", TextOrNull(listing.Files.System)}}},
      {"entries", entries},
      {"devices_listed", listing.Devices.Listed},
      {"unbound", unbound},
      {"problems", ProblemsJson(listing.Problems)},
      {"message", listing.Devices.Listed ? "" : listing.Devices.Problem + "."}};
  PrintJson(streams.Out, report);
}

json DeviceJson(const Serial::TSerialDevice& device) {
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
          {"uart", uart}};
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

std::string ScanSummary(const std::vector<TScanResult>& results) {
  int found = 0;
  for (const TScanResult& result : results)
    found += result.Outcome == TScanOutcome::Found;
  const std::string ups = found == 0   ? "No UPS found"
                          : found == 1 ? "1 UPS found"
                                       : std::to_string(found) + " UPSes found";
  return ups + " on " + std::to_string(results.size()) + " device" +
         (results.size() == 1 ? "" : "s") + ".";
}

void PrintScanText(const std::vector<TScanResult>& results, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut) {
  TLines lines;
  for (const TScanResult& result : results)
    lines.push_back(ScanLine(result));
  for (const TLeftOut& device : leftOut)
    lines.push_back(LeftOutMessage(device) + ".");
  lines.push_back(ScanSummary(results));
  PrintLines(streams.Out, lines);
}

void PrintScanJson(const std::vector<TScanResult>& results, const char* outcome,
                   const std::string& message, const TStreams& streams,
                   const std::vector<TLeftOut>& leftOut) {
  json devices = json::array();
  for (const TScanResult& result : results) {
    json device = {{"device", result.Device},
                   {"description", result.Description},
                   {"outcome", OutcomeWord(result.Outcome)},
                   {"message", ScanMessage(result)}};
    device.update(result.Outcome == TScanOutcome::Found
                      ? DetectionJson(result.Reply, OfferedVoltages(result.Reply))
                      : NoDetectionJson());
    devices.push_back(device);
  }
  json left = json::array();
  for (const TLeftOut& device : leftOut)
    left.push_back({{"device", device.Device},
                    {"description", device.Description},
                    {"message", LeftOutMessage(device) + "."}});
  const json report = {
      {"devices", devices}, {"left_out", left}, {"outcome", outcome}, {"message", message}};
  PrintJson(streams.Out, report);
  // A script that only tests the exit code still tells its user why.
  if (std::string_view(outcome) != "found" && !message.empty()) PrintError({message}, streams);
}
