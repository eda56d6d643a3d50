#include "set_command.h"

#include "commands.h"
#include "messages.h"
#include "ricomm.h"
#include "session.h"

#include <charconv>
#include <memory>
#include <optional>

namespace {

struct TSetOptions {
  TTarget Target;
  std::string VoltsText;
};

std::optional<long long> ParseVolts(const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int RunSetCommand(const TSetOptions& options) {
  TSession session(options.Target);
  TReport& report = session.Report();
  const std::optional<long long> volts = ParseVolts(options.VoltsText);
  report.Object()["voltage"] = volts ? nlohmann::json(*volts) : nlohmann::json(options.VoltsText);
  if (!volts)
    return report.Finish("not-a-number", ExitUsage,
                         "'" + options.VoltsText +
                             "' is not a voltage: give a whole number of volts.");

  int exitCode = ExitOk;
  const std::optional<TQueryResult> reply = session.FindUps(exitCode);
  if (!reply) return exitCode;
  const TOfferedVoltages offered = OfferedVoltages(*reply);
  bool isOffered = false;
  for (const std::string& entry : offered.Entries)
    isOffered = isOffered || ParseVolts(entry) == volts;
  const std::optional<TFrame> frame = SetFrame(reply->Protocol, *volts);
  if (!isOffered || !frame) {
    session.Close();
    return report.Finish("not-offered", ExitUsage,
                         !frame && isOffered
                             ? Messages::VoltageDoesNotFit
                             : std::to_string(*volts) +
                                   " V is not offered by this UPS; nothing was sent.");
  }
  session.Progress().Show("Sending " + std::to_string(*volts) + " V ...");
  const TSetOutcome outcome = RunSet(*RIComm, *frame);
  session.Progress().Clear();
  session.Close();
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

void AddSetCommand(TCliCommands& commands) {
  auto options = std::make_shared<TSetOptions>();
  CLI::App& command = commands.AddCommand(
      "set", "Find the UPS, then send VOLTS if it is one of the voltages offered.",
      [options] { return RunSetCommand(*options); });
  command.add_option("VOLTS", options->VoltsText, "the output voltage to set")->required();
  AddTargetOptions(command, options->Target);
}
