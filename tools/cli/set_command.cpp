#include "set_command.h"

#include "commands.h"
#include "line_trace.h"
#include "power_cycle.h"
#include "ricomm.h"
#include "session.h"
#include "setting_outcome.h"
#include "signals.h"

#include <charconv>
#include <memory>
#include <optional>

namespace {

struct TSetOptions {
  TTarget Target;
  std::string VoltsText;
  bool Yes = false;
  bool DryRun = false;
};

// Counts the bytes the device took, to tell whether a setting left before the line went away.
class TWrittenBytes : public Serial::TPortTap {
public:
  explicit TWrittenBytes(Serial::TPort& port) : FPort(port) { FPort.AddTap(this); }
  ~TWrittenBytes() override { FPort.RemoveTap(this); }
  TWrittenBytes(const TWrittenBytes&) = delete;
  TWrittenBytes& operator=(const TWrittenBytes&) = delete;

  void Written(const unsigned char*, std::size_t count) override { FCount += count; }
  std::size_t Count() const { return FCount; }

private:
  Serial::TPort& FPort;
  std::size_t FCount = 0;
};

enum class TVoltsText { Number, NotANumber, OutOfRange };

// The most volts a set command carries (PAR's four hex digits, HEX's two bytes); a UPS's output
// is a mains voltage of a few hundred volts.
constexpr long long MaxSetVolts = 0xFFFF;

// Reads a whole number of volts, sign included, so that a negative one can be told apart.
TVoltsText ParseVolts(const std::string& text, long long& volts) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), volts);
  if (text.empty() || end != text.data() + text.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range))
    return TVoltsText::NotANumber;
  if (error == std::errc::result_out_of_range || volts > MaxSetVolts) return TVoltsText::OutOfRange;
  return TVoltsText::Number;
}

std::string Volts(long long volts) {
  return std::to_string(volts) + " V";
}

int RunSetCommand(const TSetOptions& options, TReport& report) {
  TSession session(options.Target, report);
  const std::string& device = session.Path();
  long long volts = 0;
  switch (ParseVolts(options.VoltsText, volts)) {
  case TVoltsText::NotANumber:
    return report.Finish(
        "not-a-number", ExitUsage,
        {"'" + options.VoltsText + "' is not a voltage: give a whole number of volts."});
  case TVoltsText::OutOfRange:
    return report.Finish("out-of-range", ExitUsage,
                         {"'" + options.VoltsText +
                          "' is out of range: a UPS's output is a mains voltage of a few hundred "
                          "volts, and no set command carries more than " +
                          Volts(MaxSetVolts) + "."});
  case TVoltsText::Number:
    break;
  }
  report.SetVoltage(volts);
  if (volts < 0)
    return report.Finish("out-of-range", ExitUsage,
                         {Volts(volts) + " is negative: a voltage is 0 V or more."});

  int exitCode = ExitOk;
  const std::optional<TQueryResult> reply = session.FindUps(exitCode);
  if (!reply) return exitCode;
  if (reply->Voltage && *reply->Voltage == volts) {
    session.Close();
    return report.Finish(
        "unchanged", ExitOk,
        {"The UPS on " + device + " is already at " + Volts(volts) + "; nothing was sent."});
  }
  const TOfferedVoltages offered = OfferedVoltages(*reply);
  bool isOffered = false;
  for (const std::string& entry : offered.Entries) {
    long long entryVolts = 0;
    isOffered =
        isOffered || (ParseVolts(entry, entryVolts) == TVoltsText::Number && entryVolts == volts);
  }
  const std::optional<TFrame> frame = SetFrame(reply->Protocol, volts);
  if (!isOffered) {
    session.Close();
    return report.Finish(
        "not-offered", ExitUsage,
        {Volts(volts) + " is not offered by the UPS on " + device + "; nothing was sent."});
  }
  if (!frame) {
    session.Close();
    return report.Finish("not-offered", ExitUsage,
                         {"The UPS on " + device + " offers " + Volts(volts) + ", but the " +
                          ProtocolName(reply->Protocol) +
                          " set command cannot carry it; nothing was sent."});
  }

  const std::string change = reply->Voltage
                                 ? "from " + Volts(*reply->Voltage) + " to " + Volts(volts)
                                 : "to " + Volts(volts);
  if (options.DryRun) {
    session.Close();
    const std::vector<unsigned char> bytes(frame->Bytes.begin(),
                                           frame->Bytes.begin() + std::ptrdiff_t(frame->Length));
    return report.Finish(
        "would-send", ExitOk,
        {"Dry run, nothing was sent: the UPS on " + device + " would change its output " + change +
             " after it is power-cycled, by this frame:",
         "  " + HexBytes(bytes) + "  |" + PrintableBytes(bytes.data(), bytes.size()) + "|"});
  }
  if (!options.Yes &&
      !AskYes({"The UPS on " + device + " will change its output " + change +
               " after it is power-cycled; the equipment on it loses power during those steps."},
              "Send the setting? [y/N]", report.Streams())) {
    session.Close();
    return report.Finish("declined", ExitDeclined,
                         {"Nothing was sent to the UPS on " + device +
                          ". Give --yes to send the setting without being asked."});
  }

  // From here the setting is seen through and reported, whatever signal comes.
  THeldSignals held;
  session.Progress().Show("Sending " + Volts(volts) + " ...");
  const TWrittenBytes written(RIComm->Handle);
  const TSetOutcome outcome = RunSet(*RIComm, *frame);
  session.Progress().Clear();
  const bool sent = written.Count() > 0;
  session.Close();
  if (RIComm->HungUp() && !sent)
    return report.Finish("port-error", ExitPortError,
                         {device + " went away before the setting could be sent: nothing was "
                                   "sent. Check the cable or USB adapter, then try again."});
  if (RIComm->HungUp())
    return report.Finish(
        "port-error", ExitPortError,
        {device + " went away during the setting: the UPS may or may not have received " +
         Volts(volts) +
         ", and if it did, takes it at its next power-cycle. Once the device is back, send the "
         "setting again to know its outcome before power-cycling."});
  switch (outcome) {
  case TSetOutcome::Accepted: {
    TLines message = {Messages::SettingAccepted(device, volts),
                      "It takes effect after these steps; the equipment on the UPS has no power "
                      "from step 1 until step 4:"};
    message.insert(message.end(), Messages::PowerCycleSteps.begin(),
                   Messages::PowerCycleSteps.end());
    return report.Finish("accepted", ExitOk, message);
  }
  case TSetOutcome::Refused:
    return report.Finish("refused", ExitRefused, {Messages::SettingRefused(device, volts)});
  case TSetOutcome::NoAnswer:
    break;
  }
  return report.Finish("no-answer", ExitNoUps,
                       {Messages::SettingNotAnswered(device, "run ups-output-cli detect")});
}

} // namespace

void AddSetCommand(TCliCommands& commands) {
  auto options = std::make_shared<TSetOptions>();
  CLI::App& command = commands.AddCommand(
      "set",
      "Find the UPS, then send VOLTS if it is one of the voltages offered. The new voltage "
      "reaches the equipment on the UPS once it has been power-cycled, and that equipment "
      "loses power meanwhile. Unless --yes is given, it first states the change on stderr and "
      "asks, with --json too, reading the answer from the terminal or else one line of stdin: "
      "only y or yes sends; anything else, or no answer, sends nothing (exit 5).",
      [options](TReport& report) { return RunSetCommand(*options, report); });
  command.add_option("VOLTS", options->VoltsText, "the output voltage to set, in volts")
      ->required();
  AddTargetOptions(command, options->Target);
  command.add_flag("-y,--yes", options->Yes,
                   "send without asking, as a script must when nobody is there to answer");
  command.add_flag("--dry-run", options->DryRun,
                   "find the UPS and show what would be sent (from and to which voltage, the "
                   "frame in hex), but send nothing and ask nothing");
  commands.AddJsonFlag(command, "print one JSON object on stdout (the question still goes to "
                                "stderr: give --yes to send without it)");
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0");
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0 --dry-run");
}
