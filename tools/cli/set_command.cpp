#include "set_command.h"

#include "commands.h"
#include "held_signals.h"
#include "language.h"
#include "line_trace.h"
#include "power_cycle.h"
#include "progress_and_question.h"
#include "ricomm.h"
#include "session.h"
#include "setting_outcome.h"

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
    return report.Finish("not-a-number", ExitUsage,
                         {Language::Fill("'%s' is not a voltage: give a whole number of volts.",
                                         {options.VoltsText})});
  case TVoltsText::OutOfRange:
    return report.Finish(
        "out-of-range", ExitUsage,
        // Translators: %s are the voltage as given, then the most a set command carries, "65535 V".
        {Language::Fill("'%s' is out of range: a UPS's output is a mains voltage "
                        "of a few hundred volts, and no set command carries more "
                        "than %s.",
                        {options.VoltsText, Volts(MaxSetVolts)})});
  case TVoltsText::Number:
    break;
  }
  report.SetVoltage(volts);
  if (volts < 0)
    return report.Finish(
        "out-of-range", ExitUsage,
        // Translators: %s is the voltage given, "-5 V".
        {Language::Fill("%s is negative: a voltage is 0 V or more.", {Volts(volts)})});

  int exitCode = ExitOk;
  const std::optional<TQueryResult> reply = session.FindUps(exitCode);
  if (!reply) return exitCode;
  if (reply->Voltage && *reply->Voltage == volts) {
    session.Close();
    return report.Finish("unchanged", ExitOk,
                         // Translators: %s are the device path, then the voltage, "230 V".
                         {Language::Fill("The UPS on %s is already at %s; nothing was sent.",
                                         {device, Volts(volts)})});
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
    return report.Finish("not-offered", ExitUsage,
                         // Translators: %s are the voltage ("230 V"), then the device path.
                         {Language::Fill("%s is not offered by the UPS on %s; nothing was sent.",
                                         {Volts(volts), device})});
  }
  if (!frame) {
    session.Close();
    return report.Finish(
        "not-offered", ExitUsage,
        // Translators: %s are the device path, the voltage ("230 V"), then the dialect (SOV, PAR or
        // HEX).
        {Language::Fill("The UPS on %s offers %s, but the %s set command cannot carry it; nothing "
                        "was sent.",
                        {device, Volts(volts), ProtocolName(reply->Protocol)})});
  }

  if (options.DryRun) {
    session.Close();
    const std::string wouldChange =
        reply->Voltage
            // Translators: %s are the device path, then the present voltage and the new one ("230
            // V"); the frame follows on the next line.
            ? Language::Fill("Dry run, nothing was sent: the UPS on %s would change its output "
                             "from %s to %s after it is power-cycled, by this frame:",
                             {device, Volts(*reply->Voltage), Volts(volts)})
            // Translators: %s are the device path, then the new voltage ("230 V"); the frame
            // follows on the next line.
            : Language::Fill("Dry run, nothing was sent: the UPS on %s would change its output "
                             "to %s after it is power-cycled, by this frame:",
                             {device, Volts(volts)});
    return report.Finish("would-send", ExitOk,
                         {wouldChange, "  " + HexAndPrintable(frame->Bytes.data(), frame->Length)});
  }
  const std::string statement =
      reply->Voltage
          // Translators: %s are the device path, then the present voltage and the new one ("230
          // V").
          ? Language::Fill("The UPS on %s will change its output from %s to %s after it is "
                           "power-cycled; the equipment on it loses power during those steps.",
                           {device, Volts(*reply->Voltage), Volts(volts)})
          // Translators: %s are the device path, then the new voltage ("230 V").
          : Language::Fill("The UPS on %s will change its output to %s after it is power-cycled; "
                           "the equipment on it loses power during those steps.",
                           {device, Volts(volts)});
  if (!options.Yes &&
      // Translators: the answers are y and yes in every language: keep "[y/N]" as it is.
      !AskYes({statement}, Language::Text("Send the setting? [y/N]"), report.Streams())) {
    session.Close();
    return report.Finish("declined", ExitDeclined,
                         // Translators: %s is the device path.
                         {Language::Fill("Nothing was sent to the UPS on %s. Give --yes to send "
                                         "the setting without being asked.",
                                         {device})});
  }

  // From here the setting is seen through and reported, whatever signal comes.
  const Platform::THeldSignals held;
  session.Progress().Show(Language::Fill("Sending %s ...", {Volts(volts)}));
  const TWrittenBytes written(RIComm->Handle);
  const TSetOutcome outcome = RunSet(*RIComm, *frame);
  session.Progress().Clear();
  const bool sent = written.Count() > 0;
  session.Close();
  if (RIComm->HungUp() && !sent)
    return report.Finish("port-error", ExitPortError,
                         {Language::Fill("%s went away before the setting could be sent: nothing "
                                         "was sent. Check the cable or USB adapter, then try "
                                         "again.",
                                         {device})});
  if (RIComm->HungUp())
    return report.Finish(
        "port-error", ExitPortError,
        // Translators: %s are the device path, then the voltage sent ("230 V").
        {Language::Fill("%s went away during the setting: the UPS may or may not have received "
                        "%s, and if it did, takes it at its next power-cycle. Once the device is "
                        "back, send the setting again to know its outcome before power-cycling.",
                        {device, Volts(volts)})});
  switch (outcome) {
  case TSetOutcome::Accepted: {
    TLines message = {Messages::SettingAccepted(device, volts),
                      Language::Text("It takes effect after these steps; the equipment on the UPS "
                                     "has no power from step 1 until step 4:")};
    for (const char* step : Messages::PowerCycleSteps)
      message.emplace_back(Language::Text(step));
    return report.Finish("accepted", ExitOk, message);
  }
  case TSetOutcome::Refused:
    return report.Finish("refused", ExitRefused, {Messages::SettingRefused(device, volts)});
  case TSetOutcome::NoAnswer:
    break;
  }
  return report.Finish(
      "no-answer", ExitNoUps,
      // Translators: how to detect the UPS again, in "Check the line, then %s before
      // power-cycling."
      {Messages::SettingNotAnswered(device, Language::Text("run ups-output-cli detect"))});
}

} // namespace

void AddSetCommand(TCliCommands& commands) {
  auto options = std::make_shared<TSetOptions>();
  CLI::App& command = commands.AddCommand(
      "set",
      Language::Text(
          "Find the UPS, then send VOLTS if it is one of the voltages offered. The new voltage "
          "reaches the equipment on the UPS once it has been power-cycled, and that equipment "
          "loses power meanwhile. Unless --yes is given, it first states the change on stderr and "
          "asks, with --json too, reading the answer from the terminal or else one line of stdin: "
          "only y or yes sends; anything else, or no answer, sends nothing (exit 5)."),
      [options](TReport& report) { return RunSetCommand(*options, report); });
  command
      .add_option("VOLTS", options->VoltsText,
                  Language::Text("the output voltage to set, in volts"))
      ->required();
  AddTargetOptions(command, options->Target);
  command.add_flag(
      "-y,--yes", options->Yes,
      Language::Text("send without asking, as a script must when nobody is there to answer"));
  command.add_flag("--dry-run", options->DryRun,
                   Language::Text("find the UPS and show what would be sent (from and to which "
                                  "voltage, the frame in hex), but send nothing and ask nothing"));
  commands.AddJsonFlag(command,
                       Language::Text("print one JSON object on stdout (the question still goes "
                                      "to stderr: give --yes to send without it)"));
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0");
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0 --dry-run");
}
