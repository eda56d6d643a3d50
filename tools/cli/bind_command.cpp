#include "bind_command.h"

#include "commands.h"
#include "grabber_words.h"
#include "language.h"
#include "network_address.h"
#include "network_words.h"
#include "port_bindings.h"
#include "port_options.h"
#include "port_report.h"
#include "report.h"
#include "serial_devices.h"

#include <filesystem>
#include <memory>

namespace {

struct TBindOptions {
  std::string Port;
  std::string Path;
  bool Force = false;
  std::string Root;
};

// Why path should not be bound without --force; empty when it is a serial device present.
std::string NotASerialDevice(const Serial::TSerialDevices& devices, const std::string& path) {
  if (!devices.Listed)
    // Translators: %s are the path, then why the serial devices could not be listed.
    return Language::Fill("cannot tell whether %s is a serial device: %s", {path, devices.Problem});
  const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, path);
  if (!lookup.Exists) return Language::Fill("%s does not exist", {path});
  if (!lookup.Device) return Language::Fill("%s is not a serial device of this machine", {path});
  if (!lookup.Device->Present())
    // Translators: %s are the path, then what the port is ("16550A UART at I/O 0x3f8").
    return Language::Fill("%s is a serial port where the kernel found no UART (%s)",
                          {path, lookup.Device->Description()});
  return {};
}

// What may take hold of the device bound, and for ModemManager the udev rule that keeps it away.
// The rule is printed, never written: /etc is the administrator's.
void PrintGrabbers(const Serial::TSerialDevice& device, const std::string& root,
                   const TStreams& streams) {
  const Serial::TRunningGrabbers running = Serial::ReadRunningGrabbers(root);
  for (const Serial::TGrabber grabber : Serial::GrabbersOf(device, running, root)) {
    TLines lines{GrabberNote(grabber, device)};
    const std::optional<TModemManagerRule> rule =
        grabber == Serial::TGrabber::ModemManager ? ModemManagerRule(device) : std::nullopt;
    if (rule) {
      // Translators: %s is the file of udev rules; the rule itself follows on the next line.
      lines.push_back(Language::Fill("This line in %s keeps ModemManager away from the adapter "
                                     "once it is plugged in again:",
                                     {rule->File}));
      lines.push_back("  " + rule->Line);
      if (!rule->WithoutSerial.empty())
        // Translators: %s is why the rule leaves out the serial number ("the device reports no
        // serial number").
        lines.push_back(Language::Fill("It matches every adapter with the same USB ids: %s.",
                                       {rule->WithoutSerial}));
    }
    PrintLines(streams.Out, lines);
  }
}

int RunBind(const TBindOptions& options, const TStreams& streams) {
  const int port = *Serial::ParsePortName(options.Port);
  // The path as given is checked first: making it absolute would hide a blank it begins with.
  std::string path = options.Path;
  // A network name that does not read is told by its name, which the user then finds at once.
  const bool network = Serial::IsNetworkName(path);
  if (network)
    if (const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(path); !parsed.Address)
      throw CLI::ValidationError(
          "PATH",
          // Translators: %s are the device given, then why it is no network device's name.
          Language::Fill("%s is not a valid network device name: %s",
                         {path, Serial::NetworkNameProblemText(parsed)}));
  if (auto why = Serial::UnwritablePath(path, true)) throw CLI::ValidationError("PATH", *why);
  // A network device is nothing of this machine to look up: its syntax checked, it is bound.
  if (!network && path.front() != '/') path = std::filesystem::absolute(path).string();
  if (auto why = Serial::UnwritablePath(path)) throw CLI::ValidationError("PATH", *why);

  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(options.Root);
  if (!options.Force && !network) {
    if (const std::string why = NotASerialDevice(devices, path); !why.empty()) {
      // Translators: %s is why the path is no serial device present ("/dev/ttyUSB3 does not
      // exist").
      PrintError({Language::Fill("%s. Give --force to bind it all the same (a device not plugged "
                                 "in yet, a simulator).",
                                 {why})},
                 streams);
      return ExitUsage;
    }
    // The console is left out of a scan of all devices for the same reason.
    if (const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, path);
        lookup.Device && lookup.Device->Console) {
      // Translators: %s is the device path.
      PrintError({Language::Fill("%s is the kernel's console: a detection there would retune it "
                                 "and write query frames to it. Give --force to bind it all the "
                                 "same.",
                                 {path})},
                 streams);
      return ExitUsage;
    }
  }

  const Serial::TBindingFiles files = Serial::DefaultBindingFiles(options.Root);
  if (files.User.empty()) {
    PrintError({Language::Text("there is no home folder to keep the bindings file in.")}, streams);
    return ExitNotSaved;
  }
  const Serial::TBindingSave save = Serial::EditBindingsFile(files.User, port, path);
  // Lines that cannot be read stay as they are; the user is told of them all the same.
  PrintProblems(save.Problems, streams);
  if (save.Outcome == Serial::TBindingSave::Failed) {
    // Translators: %s are the port ("COM2"), then why the bindings file was not written.
    PrintError({Language::Fill("%s was not bound: %s", {Serial::PortName(port), save.Error})},
               streams);
    return ExitNotSaved;
  }
  // Translators: %s are the port ("COM2"), the device path, then the bindings file.
  TLines said{Language::Fill("%s opens %s from now on (in %s).",
                             {Serial::PortName(port), path, files.User})};
  if (port > Serial::WindowPortCount) said.push_back(BeyondTheWindow(port));
  PrintLines(streams.Out, said);
  const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, path);
  const std::optional<std::string> stable =
      lookup.Device ? Serial::BindablePath(*lookup.Device) : std::nullopt;
  if (stable && *stable != lookup.Device->Node && path == lookup.Device->Node)
    // Translators: %s are the device path, then the command that binds the device's own name.
    PrintLines(streams.Out, {Language::Fill("%s may name another device once it is plugged in "
                                            "again; this name stays with it: %s",
                                            {path, BindCommand(port, *stable)})});
  if (lookup.Device) PrintGrabbers(*lookup.Device, options.Root, streams);
  return ExitOk;
}

} // namespace

void AddBindCommand(TCliCommands& commands) {
  auto options = std::make_shared<TBindOptions>();
  CLI::App& command = commands.AddCommand(
      "bind",
      Language::Text("Let the port COMn open PATH from now on: with --port COMn, and in the "
                     "window for COM1 to COM8, the entries it lists."),
      [options](const TStreams& streams) { return RunBind(*options, streams); });
  command.add_option("COMn", options->Port, Language::Text("the port, COM1 to COM64"))
      ->required()
      ->check(CheckPortName);
  command
      .add_option("PATH", options->Path,
                  Language::Text("the serial device, best its /dev/serial/by-id name, or "
                                 "rfc2217://HOST:PORT or tcp://HOST:PORT"))
      ->required();
  command.add_flag("--force", options->Force,
                   Language::Text("bind PATH even when it is no serial device present"));
  AddRootOption(command, options->Root);
}
