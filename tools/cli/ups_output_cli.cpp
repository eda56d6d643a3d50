// ups-output-cli: finds the UPS and sets its output voltage, for machines without a display.
// The same link, protocol, detection and voltage tables as the window.
#include "detection.h"
#include "exchange.h"
#include "messages.h"
#include "ricomm.h"
#include "serial_port.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Footer states these same numbers in the help text, so a code changed or added here must be
// changed there too.
enum TExitCode : int {
  ExitOk = 0,        // found, or accepted
  ExitRefused = 1,   // the UPS refused the setting
  ExitUsage = 2,     // bad arguments, or a voltage that is not a number or not offered
  ExitNoUps = 3,     // no UPS found, or no answer to the setting
  ExitPortError = 4, // the port cannot be opened
};

constexpr const char* Footer =
    "Exit codes:\n"
    "  0  UPS found (detect), setting accepted (set)\n"
    "  1  the UPS refused the setting\n"
    "  2  usage error, or a voltage that is not a number or not offered\n"
    "  3  no UPS found, or no answer to the setting\n"
    "  4  the port cannot be opened\n";

// The port the link opens for --device: any number will do, it is bound to the path given.
constexpr int DevicePort = 1;
// OpenFailure's EINVAL message names 2400 baud with 8 data bits, no parity and 1 stop bit, so it
// must follow any change of this rate.
constexpr int UpsBaud = 2400;

// Both subcommands fill this one struct. Device and Port exclude each other, and VoltsText is
// filled only by set.
struct TOptions {
  std::string Device;
  std::string Port;
  bool Json = false;
  std::string VoltsText;
};

// Reports go to stdout as text for a person, or as one JSON object for a script.
class TReport {
public:
  // Every key starts as null or an empty array, so a run that ends before detection still prints
  // all of them.
  TReport(bool json, std::string device) : FJson(json) {
    // Every key is always there, so a script need not test for it.
    FObject["device"] = std::move(device);
    FObject["dialect"] = nullptr;
    FObject["present_voltage"] = nullptr;
    FObject["offered"] = nlohmann::json::array();
    FObject["selected"] = nullptr;
  }

  // Fills the keys first and prints text only without --json. A Selected of -1 gives null. For
  // Entries {"220","230"} with Selected 1, the text line is "Offered voltages: 220 [230]".
  void Detected(const TQueryResult& reply, const TOfferedVoltages& offered) {
    FObject["dialect"] = ProtocolName(reply.Protocol);
    FObject["present_voltage"] =
        reply.Voltage ? nlohmann::json(*reply.Voltage) : nlohmann::json(nullptr);
    FObject["offered"] = offered.Entries;
    FObject["selected"] = offered.Selected >= 0 ? nlohmann::json(offered.Entries[offered.Selected])
                                                : nlohmann::json(nullptr);
    if (FJson) return;
    std::printf("UPS found: %s dialect\n", ProtocolName(reply.Protocol));
    if (reply.Voltage) std::printf("Present output voltage: %u V\n", *reply.Voltage);
    std::printf("Offered voltages:");
    if (offered.Entries.empty()) std::printf(" none");
    for (std::size_t i = 0; i < offered.Entries.size(); ++i)
      std::printf(int(i) == offered.Selected ? " [%s]" : " %s", offered.Entries[i].c_str());
    std::printf("\n");
  }

  // The final outcome: a word for scripts, and a message for people (on stderr when it is an
  // error and the output is text).
  int Finish(const char* outcome, int exitCode, const std::string& message = {}) {
    // The message key is added only when there is a message. In text mode an empty message prints
    // nothing, and a non-empty one goes to stdout only for ExitOk, otherwise to stderr.
    FObject["outcome"] = outcome;
    if (!message.empty()) FObject["message"] = message;
    if (FJson) {
      std::printf("%s\n", FObject.dump(2).c_str());
    } else if (!message.empty()) {
      std::fprintf(exitCode == ExitOk ? stdout : stderr, "%s\n", message.c_str());
    }
    return exitCode;
  }

  // Gives direct access for keys the class does not set itself, such as "voltage", which Run
  // writes.
  nlohmann::json& Object() { return FObject; }

private:
  bool FJson;
  nlohmann::json FObject = nlohmann::json::object();
};

// A progress line on stderr, only for a person at a terminal.
class TProgress {
public:
  // Shown only when enabled, which Run allows only for a terminal on stderr without --json.
  explicit TProgress(bool enabled) : FEnabled(enabled) {}
  // Clearing on destruction means an early return never leaves a half-written progress line before
  // the next output.
  ~TProgress() { Clear(); }
  void Show(const std::string& text) {
    if (!FEnabled) return;
    // The carriage return and erase-line sequence, with no newline, make each Show overwrite the
    // last in place.
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    FShown = true;
  }
  void Clear() {
    if (!FShown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FShown = false;
  }

private:
  bool FEnabled;
  bool FShown = false;
};

// Gives the name of the group that owns path, its numeric id when that group has no entry, or an
// empty string when stat fails.
std::string GroupOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  if (const group* owner = getgrgid(info.st_gid)) return owner->gr_name;
  return std::to_string(info.st_gid);
}

// What to tell a person whose port would not open.
std::string OpenFailure(const std::string& path, int error) {
  switch (error) {
  case ENOENT:
  case ENODEV:
  case ENXIO:
    return path + " does not exist. Check that the UPS cable or USB adapter is plugged in; "
                  "serial devices are listed by: ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*";
  case EACCES:
  // For /dev/ttyUSB0 owned by group dialout, this gives "Permission denied on /dev/ttyUSB0, which
  // belongs to the group dialout. Join that group and log in again: sudo adduser $USER dialout".
  // With no group it still suggests dialout.
  case EPERM: {
    const std::string group = GroupOf(path);
    return "Permission denied on " + path +
           (group.empty() ? "" : ", which belongs to the group " + group) +
           ". Join that group and log in again: sudo adduser $USER " +
           (group.empty() ? "dialout" : group);
  }
  case EBUSY:
    return path + " is in use by another program. Close that program and try again.";
  case ENOTTY:
    return path + " is not a serial device.";
  case EINVAL:
    return path +
           " does not accept the line settings 2400 baud, 8 data bits, no parity, 1 stop bit.";
  default:
    return "Cannot open " + path + ": " + std::strerror(error);
  }
}

// The whole text must be one base-10 integer. Leading spaces, a plus sign, a trailing unit such as
// "230V", an empty string and an overflowing value all give nullopt.
std::optional<long long> ParseVolts(const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// setting is true only for the set subcommand. The voltage is parsed before the port is opened, so
// a bad argument never touches the line.
int Run(const TOptions& options, bool setting) {
  const bool progressWanted = !options.Json && isatty(STDERR_FILENO);
  int port = DevicePort;
  std::string path = options.Device;
  // --device binds DevicePort to the given path. Otherwise main's check has already accepted the
  // COMn name, so the dereference below holds.
  if (!options.Device.empty()) {
    Serial::BindPort(DevicePort, options.Device);
  } else {
    port = *Serial::ParsePortName(options.Port);
    path = Serial::DevicePath(options.Port);
  }
  TReport report(options.Json, path);

  std::optional<long long> volts;
  if (setting) {
    volts = ParseVolts(options.VoltsText);
    // Holds the number when it parsed, otherwise the text as given, so the JSON shows what was
    // asked for.
    report.Object()["voltage"] = volts ? nlohmann::json(*volts) : nlohmann::json(options.VoltsText);
    if (!volts)
      return report.Finish("not-a-number", ExitUsage,
                           "'" + options.VoltsText +
                               "' is not a voltage: give a whole number of volts.");
  }

  TProgress progress(progressWanted);
  progress.Show("Opening " + path + " ...");
  if (!RIComm->OpenPort(port, UpsBaud)) {
    progress.Clear();
    return report.Finish("port-error", ExitPortError, OpenFailure(path, RIComm->LastError()));
  }
  // The callback runs for each query of each pass and rewrites the progress line. For example, it
  // can show a pass number out of DetectionPasses.
  auto reply = DetectUps(*RIComm, [&](int pass, int protocol) {
    progress.Show("Looking for a UPS: " + std::string(ProtocolName(protocol)) + " query, pass " +
                  std::to_string(pass) + " of " + std::to_string(DetectionPasses) + " ...");
  });
  progress.Clear();
  // From here on, every path closes the port before it finishes the report.
  if (!reply) {
    RIComm->ClosePort();
    return report.Finish("not-found", ExitNoUps, Messages::NoUpsFound);
  }
  const TOfferedVoltages offered = OfferedVoltages(*reply);
  report.Detected(*reply, offered);
  // detect ends with no message, so its text output is only the lines Detected printed.
  if (!setting) {
    RIComm->ClosePort();
    return report.Finish("found", ExitOk);
  }

  // Entries go through the same ParseVolts, and the optionals compare equal only when both hold
  // the same value. An entry that does not parse never matches, because volts is set here.
  bool isOffered = false;
  for (const std::string& entry : offered.Entries)
    isOffered = isOffered || ParseVolts(entry) == volts;
  // This gives none when the dialect's set frame cannot carry the value, even if the UPS offers
  // it.
  const std::optional<TFrame> frame = SetFrame(reply->Protocol, *volts);
  if (!isOffered || !frame) {
    RIComm->ClosePort();
    return report.Finish("not-offered", ExitUsage,
                         !frame && isOffered
                             ? Messages::VoltageDoesNotFit
                             : std::to_string(*volts) +
                                   " V is not offered by this UPS; nothing was sent.");
  }
  progress.Show("Sending " + std::to_string(*volts) + " V ...");
  const TSetOutcome outcome = RunSet(*RIComm, *frame);
  progress.Clear();
  RIComm->ClosePort();
  // NoAnswer, and any outcome not listed, falls through to the final "no-answer" report.
  switch (outcome) {
  case TSetOutcome::Accepted:
    return report.Finish("accepted", ExitOk, Messages::Accepted);
  case TSetOutcome::Refused:
    return report.Finish("refused", ExitRefused, Messages::Refused);
  case TSetOutcome::NoAnswer:
    break;
  }
  return report.Finish("no-answer", ExitNoUps, Messages::NoAnswer);
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Finds the UPS on a serial line and sets its output voltage."};
  app.name("ups-output-cli");
  app.footer(Footer);
  app.set_version_flag("--version", "ups-output-cli " UPS_VERSION);
  // Exactly one subcommand must be given, so set->parsed() false means detect ran.
  app.require_subcommand(1);

  TOptions options;
  // Both subcommands bind the same TOptions fields, which works because only one of them is parsed
  // per run.
  auto addTarget = [&](CLI::App* command) {
    auto* device = command->add_option("--device", options.Device, "serial device of the UPS")
                       ->type_name("PATH");
    auto* port =
        command->add_option("--port", options.Port, "port name COMn, which opens /dev/ttyS(n-1)")
            ->type_name("COMn")
            ->check([](const std::string& name) {
              return Serial::ParsePortName(name) ? std::string()
                                                 : "'" + name + "' is not a port name COMn";
            });
    device->excludes(port);
    command->add_flag("--json", options.Json, "print one JSON object on stdout");
  };
  CLI::App* detect = app.add_subcommand(
      "detect", "Find the UPS: its dialect, present voltage and the voltages it offers.");
  addTarget(detect);
  CLI::App* set = app.add_subcommand(
      "set", "Find the UPS, then send VOLTS if it is one of the voltages offered.");
  set->add_option("VOLTS", options.VoltsText, "the output voltage to set")->required();
  addTarget(set);

  try {
    app.parse(argc, argv);
    // Requiring one of the two options is checked by hand and thrown as a parse error, so it is
    // reported like CLI11's own errors.
    if (options.Device.empty() && options.Port.empty())
      throw CLI::RequiredError("--device PATH or --port COMn");
  } catch (const CLI::ParseError& error) {
    // An exit code of 0 means --help or --version, which app.exit prints before returning 0. Every
    // other parse error ends with ExitUsage.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::fprintf(stderr, "ups-output-cli: %s\nTry 'ups-output-cli --help'.\n", error.what());
    return ExitUsage;
  }
  return Run(options, set->parsed());
}
