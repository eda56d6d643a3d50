/*
 * Collects and prints what the ports command reports. List fills a TPortsListing in stages: the
 * binding files and the problems found loading them, the serial devices under the root, one entry
 * per port, the present devices that no entry opens (each with a suggested free port), and then
 * the running grabbers and held adapters. RunPorts prints the listing as JSON or text. It exits
 * with ExitUsage when any binding problem was found.
 */
#include "ports_command.h"

#include "commands.h"
#include "language.h"
#include "network_address.h"
#include "port_bindings.h"
#include "port_helper.h"
#include "port_options.h"
#include "port_report.h"
#include "report.h"

#include <memory>
#include <set>

namespace {

struct TPortsOptions {
  std::string Root;
};

// A port to suggest for a device: one nothing binds and whose own default device is not there.
bool IsFree(const TPortsListing& listing, int port) {
  const auto binding = Serial::ResolvePort(port);
  // A port bound by a file counts as taken, even when its device is absent.
  if (binding->Source != Serial::TBindingSource::Default) return false;
  const Serial::TDeviceLookup lookup = Serial::LookUpDevice(listing.Devices, binding->Path);
  // Free when the default path names no known device, or names one that is not present.
  return !(lookup.Device && lookup.Device->Present());
}

void List(const TPortsOptions& options, TPortsListing& listing) {
  listing.Files = Serial::DefaultBindingFiles(options.Root);
  listing.Problems = Serial::LoadBindings(listing.Files);
  listing.Devices = Serial::ReadSerialDevices(options.Root);
  // Names of devices that some entry opens, so that those devices are not listed again as unbound.
  std::set<std::string> opened;
  for (int port = 1; port <= Serial::MaxBoundPort; ++port) {
    const Serial::TResolvedPort binding = *Serial::ResolvePort(port);
    // Ports above WindowPortCount appear only when something other than the default binds them.
    if (port > Serial::WindowPortCount && binding.Source == Serial::TBindingSource::Default)
      continue;
    const Serial::TDeviceLookup lookup = Serial::LookUpDevice(listing.Devices, binding.Path);
    TPortEntry entry{binding, lookup.Exists, lookup.Node, {}, std::nullopt};
    // Access is read only for a path that exists and is not a network name.
    if (lookup.Exists && !Serial::IsNetworkName(binding.Path))
      entry.Access = Platform::DeviceAccess(binding.Path);
    if (lookup.Device) {
      entry.Device = lookup.Device->Name;
      opened.insert(entry.Device);
    }
    listing.Entries.push_back(entry);
  }
  // Keeps two unbound devices from being offered the same port: if ports 1 and 2 are taken, the
  // first device gets 3 and the next gets 4.
  std::set<int> suggested;
  for (const Serial::TSerialDevice& device : listing.Devices.Present()) {
    if (opened.count(device.Name)) continue;
    // Only a command that bind carries out is suggested.
    TUnboundDevice item{device.Name, 0, Serial::BindablePath(device).value_or(std::string()),
                        Platform::DeviceAccess(device.Node)};
    // An empty Path (no bindable path) leaves Port at 0, meaning no suggestion.
    for (int port = 1; !item.Path.empty() && port <= Serial::MaxBoundPort && item.Port == 0; ++port)
      if (!suggested.count(port) && IsFree(listing, port)) item.Port = port;
    suggested.insert(item.Port);
    listing.Unbound.push_back(item);
  }
  listing.Running = Serial::ReadRunningGrabbers(options.Root);
  for (const Serial::TSerialDevice& device : listing.Devices.All)
    listing.GrabbedBy[device.Name] = Serial::GrabbersOf(device, listing.Running, options.Root);
  // Held adapters are read only when the running grabbers were listed and include Brltty.
  if (listing.Running.Listed && listing.Running.Brltty)
    listing.Held = Serial::ReadHeldAdapters(options.Root);
}

int RunPorts(const TPortsOptions& options, bool json, const TStreams& streams) {
  // Nothing is listed when the report cannot reach standard output.
  if (streams.OutClosedAtStart) return ReportCannotBeDelivered(streams);
  TPortsListing listing;
  List(options, listing);
  if (json) {
    PrintPortsJson(listing, streams);
  } else {
    PrintPortsText(listing, streams);
    PrintProblems(listing.Problems, streams);
  }
  return listing.Problems.empty() ? ExitOk : ExitUsage;
}

} // namespace

void AddPortsCommand(TCliCommands& commands) {
  // Shared so that the root option and the callback use the same options after this returns.
  auto options = std::make_shared<TPortsOptions>();
  CLI::App& command = commands.AddCommand(
      "ports",
      Language::Text("List the ports COM1 to COM8 (and any higher one that is bound) with the "
                     "device each opens, and the serial devices present."),
      [options](TReport& report) { return RunPorts(*options, report.Json(), report.Streams()); });
  commands.AddJsonFlag(command, Language::Text("print one JSON object on stdout"));
  AddRootOption(command, options->Root);
}
