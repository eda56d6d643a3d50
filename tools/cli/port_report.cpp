#include "port_report.h"

#include "detection.h"
#include "open_failure.h"
#include "safe_text.h"

#include <algorithm>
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

// What an entry's device path leads to, for a person.
std::string WhatIsThere(const TPortsListing& listing, const TPortEntry& entry) {
  if (!entry.Exists) return "does not exist";
  const Serial::TSerialDevice* device = listing.Devices.Find(entry.Device);
  if (!device) return "not a serial device of this machine";
  std::string text = device->Description();
  if (entry.Binding.Path != device->Node) text = device->Name + ": " + text;
  if (!device->SameIdentity.empty())
    text += "; reports the same serial number as " + Joined(device->SameIdentity);
  return text;
}

// Prints rows as columns padded to their widest cell, two blanks apart.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  std::vector<std::vector<std::string>> safe;
  for (const auto& row : rows) {
    safe.emplace_back();
    for (std::size_t i = 0; i < row.size(); ++i) {
      safe.back().push_back(TerminalText(row[i]));
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], safe.back().back().size());
    }
  }
  for (const auto& row : safe) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

std::string OfferedText(const TQueryResult& reply) {
  const TOfferedVoltages offered = OfferedVoltages(reply);
  if (offered.Entries.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < offered.Entries.size(); ++i) {
    if (i > 0) text += " ";
    text += int(i) == offered.Selected ? "[" + offered.Entries[i] + "]" : offered.Entries[i];
  }
  return text;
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

std::string ScanMessage(const TScanResult& result) {
  switch (result.Outcome) {
  case TScanOutcome::Found:
    return {};
  case TScanOutcome::NotFound:
    return "No UPS answered on " + result.Device + ".";
  case TScanOutcome::PortError:
    return OpenFailure(result.Device, result.Error);
  case TScanOutcome::Failed:
    break;
  }
  return "The detection on " + result.Device + " ended without a result.";
}

} // namespace

std::string BindCommand(int port, const Serial::TSerialDevice& device) {
  return "ups-output-cli bind " + Serial::PortName(port) + " " + device.BindName();
}

void PrintPortsText(const TPortsListing& listing) {
  std::printf("Bindings files:\n");
  PrintTable(
      {{"  user:", listing.Files.User.empty()
                       ? "none (no home folder)"
                       : listing.Files.User + (FileExists(listing.Files.User) ? "" : " (missing)")},
       {"  system:",
        listing.Files.System + (FileExists(listing.Files.System) ? "" : " (missing)")}});
  std::printf("\n");

  std::vector<std::vector<std::string>> rows{{"Port", "Device", "Bound by", "What is there"}};
  for (const TPortEntry& entry : listing.Entries)
    rows.push_back({Serial::PortName(entry.Binding.Port), entry.Binding.Path,
                    BoundBy(entry.Binding), WhatIsThere(listing, entry)});
  PrintTable(rows);
  std::printf("\n");

  if (!listing.Devices.Listed) {
    PrintMessage(stdout, listing.Devices.Problem + ".");
    return;
  }
  if (listing.Unbound.empty()) {
    std::printf("Every serial device present has an entry.\n");
    return;
  }
  std::printf("Serial devices present that no entry opens:\n");
  std::vector<std::vector<std::string>> unbound;
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    unbound.push_back({"  " + device.Node, device.Description()});
    if (!device.SameIdentity.empty())
      unbound.push_back({"", "reports the same maker, product and serial number as " +
                                 Joined(device.SameIdentity) +
                                 ", so /dev/serial/by-id cannot tell them apart: bind its node, "
                                 "which may change when it is plugged in again"});
    unbound.push_back(
        {"", item.Port > 0 ? BindCommand(item.Port, device) : "no port is free: unbind one first"});
  }
  PrintTable(unbound);
}

void PrintPortsJson(const TPortsListing& listing) {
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
                       {"device", device ? DeviceJson(*device) : json(nullptr)}});
  }
  json unbound = json::array();
  for (const TUnboundDevice& item : listing.Unbound) {
    const Serial::TSerialDevice& device = *listing.Devices.Find(item.Device);
    unbound.push_back(
        {{"device", DeviceJson(device)},
         {"port", item.Port > 0 ? json(Serial::PortName(item.Port)) : json(nullptr)},
         {"bind", item.Port > 0 ? json(BindCommand(item.Port, device)) : json(nullptr)}});
  }
  const json report = {
      {"files",
       {{"user", TextOrNull(listing.Files.User)}, {"system", TextOrNull(listing.Files.System)}}},
      {"entries", entries},
      {"devices_listed", listing.Devices.Listed},
      {"unbound", unbound},
      {"problems", ProblemsJson(listing.Problems)},
      {"message", listing.Devices.Listed ? "" : listing.Devices.Problem + "."}};
  std::printf("%s\n", JsonText(report, 2).c_str());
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

void PrintProblems(const std::vector<Serial::TBindingProblem>& problems) {
  for (const Serial::TBindingProblem& problem : problems)
    PrintMessage(stderr, "ups-output-cli: " + Serial::FormatProblem(problem));
}

void PrintMessage(std::FILE* stream, const std::string& text) {
  std::fprintf(stream, "%s\n", TerminalText(text).c_str());
}

void PrintScanText(const std::vector<TScanResult>& results) {
  int found = 0;
  for (const TScanResult& result : results) {
    std::string line = result.Device;
    if (!result.Description.empty()) line += " (" + result.Description + ")";
    line += ": ";
    if (result.Outcome == TScanOutcome::Found) {
      ++found;
      line += "UPS found, " + std::string(ProtocolName(result.Reply.Protocol)) + " dialect";
      if (result.Reply.Voltage)
        line += ", present output voltage " + std::to_string(*result.Reply.Voltage) + " V";
      line += ", offered voltages: " + OfferedText(result.Reply);
    } else if (result.Outcome == TScanOutcome::NotFound) {
      line += "no UPS answered";
    } else {
      line += "cannot open: " + ScanMessage(result);
    }
    PrintMessage(stdout, line);
  }
  std::printf("%s on %zu device%s.\n",
              found == 0   ? "No UPS found"
              : found == 1 ? "1 UPS found"
                           : (std::to_string(found) + " UPSes found").c_str(),
              results.size(), results.size() == 1 ? "" : "s");
}

void PrintScanJson(const std::vector<TScanResult>& results, const char* outcome,
                   const std::string& message) {
  json devices = json::array();
  for (const TScanResult& result : results) {
    json device = {{"device", result.Device},
                   {"description", result.Description},
                   {"dialect", nullptr},
                   {"present_voltage", nullptr},
                   {"offered", json::array()},
                   {"selected", nullptr},
                   {"outcome", OutcomeWord(result.Outcome)},
                   {"message", ScanMessage(result)}};
    if (result.Outcome == TScanOutcome::Found) {
      const TOfferedVoltages offered = OfferedVoltages(result.Reply);
      device["dialect"] = ProtocolName(result.Reply.Protocol);
      device["present_voltage"] = ValueOrNull(result.Reply.Voltage);
      device["offered"] = offered.Entries;
      if (offered.Selected >= 0) device["selected"] = offered.Entries[offered.Selected];
    }
    devices.push_back(device);
  }
  const json report = {{"devices", devices}, {"outcome", outcome}, {"message", message}};
  std::printf("%s\n", JsonText(report, 2).c_str());
}
