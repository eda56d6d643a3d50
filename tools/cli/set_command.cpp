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

// One run of set, step by step: the voltage given, the UPS found, whether it can be sent, the
// dry run or the question, then the setting and its outcome. A step that ends the run finishes
// the report and gives the exit code.
class TSetRun {
public:
  TSetRun(const TSetOptions& options, TReport& report)
      : FOptions(options), FReport(report), FSession(options.Target, report),
        FDevice(FSession.Path()) {}

  int Run() {
    if (const std::optional<int> ended = TakeVolts()) return *ended;
    int exitCode = ExitOk;
    const std::optional<TQueryResult> reply = FSession.FindUps(exitCode);
    if (!reply) return exitCode;
    std::optional<TFrame> frame;
    if (const std::optional<int> ended = RefuseUnsendable(*reply, frame)) return *ended;
    if (FOptions.DryRun) return DryRun(*reply, *frame);
    if (!FOptions.Yes && !Consented(*reply)) return Declined();
    return Send(*frame);
  }

private:
  // Ends the run: the port is closed (and its trace written out) before the report is.
  int End(const char* outcome, int exitCode, const TLines& message) {
    FSession.Close();
    return FReport.Finish(outcome, exitCode, message);
  }

  // Reads the voltage given into FVolts and records it; ends the run when it is not a number of
  // volts that a set command can carry.
  std::optional<int> TakeVolts() {
    switch (ParseVolts(FOptions.VoltsText, FVolts)) {
    case TVoltsText::NotANumber:
      return End("not-a-number", ExitUsage,
                 {Language::Fill("'%s' is not a voltage: give a whole number of volts.",
                                 {FOptions.VoltsText})});
    case TVoltsText::OutOfRange:
      return End("out-of-range", ExitUsage,
                 // Translators: %s are the voltage as given, then the most a set command carries,
                 // "65535 V".
                 {Language::Fill("'%s' is out of range: a UPS's output is a mains voltage "
                                 "of a few hundred volts, and no set command carries more "
                                 "than %s.",
                                 {FOptions.VoltsText, Volts(MaxSetVolts)})});
    case TVoltsText::Number:
      break;
    }
    FReport.SetVoltage(FVolts);
    if (FVolts < 0)
      return End("out-of-range", ExitUsage,
                 // Translators: %s is the voltage given, "-5 V".
                 {Language::Fill("%s is negative: a voltage is 0 V or more.", {Volts(FVolts)})});
    return std::nullopt;
  }

  // Gives in frame the setting's frame for the UPS that gave reply; ends the run when there is
  // nothing to send: the UPS is at the voltage already, does not offer it, or its dialect's
  // frame cannot carry it.
  std::optional<int> RefuseUnsendable(const TQueryResult& reply, std::optional<TFrame>& frame) {
    if (reply.Voltage && *reply.Voltage == FVolts)
      return End("unchanged", ExitOk,
                 // Translators: %s are the device path, then the voltage, "230 V".
                 {Language::Fill("The UPS on %s is already at %s; nothing was sent.",
                                 {FDevice, Volts(FVolts)})});
    const TOfferedVoltages offered = OfferedVoltages(reply);
    bool isOffered = false;
    for (const std::string& entry : offered.Entries) {
      long long entryVolts = 0;
      isOffered = isOffered ||
                  (ParseVolts(entry, entryVolts) == TVoltsText::Number && entryVolts == FVolts);
    }
    frame = SetFrame(reply.Protocol, FVolts);
    if (!isOffered)
      return End("not-offered", ExitUsage,
                 // Translators: %s are the voltage ("230 V"), then the device path.
                 {Language::Fill("%s is not offered by the UPS on %s; nothing was sent.",
                                 {Volts(FVolts), FDevice})});
    if (!frame)
      return End("not-offered", ExitUsage,
                 // Translators: %s are the device path, the voltage ("230 V"), then the dialect
                 // (SOV, PAR or HEX).
                 {Language::Fill("The UPS on %s offers %s, but the %s set command cannot carry it; "
                                 "nothing was sent.",
                                 {FDevice, Volts(FVolts), ProtocolName(reply.Protocol)})});
    return std::nullopt;
  }

  // Reports what would be sent, and by which frame.
  int DryRun(const TQueryResult& reply, const TFrame& frame) {
    const std::string wouldChange =
        reply.Voltage
            // Translators: %s are the device path, then the present voltage and the new one ("230
            // V"); the frame follows on the next line.
            ? Language::Fill("Dry run, nothing was sent: the UPS on %s would change its output "
                             "from %s to %s after it is power-cycled, by this frame:",
                             {FDevice, Volts(*reply.Voltage), Volts(FVolts)})
            // Translators: %s are the device path, then the new voltage ("230 V"); the frame
            // follows on the next line.
            : Language::Fill("Dry run, nothing was sent: the UPS on %s would change its output "
                             "to %s after it is power-cycled, by this frame:",
                             {FDevice, Volts(FVolts)});
    return End("would-send", ExitOk,
               {wouldChange, "  " + HexAndPrintable(frame.Bytes.data(), frame.Length)});
  }

  // States the change and asks whether to send it; true only for a yes.
  bool Consented(const TQueryResult& reply) {
    const std::string statement =
        reply.Voltage
            // Translators: %s are the device path, then the present voltage and the new one ("230
            // V").
            ? Language::Fill("The UPS on %s will change its output from %s to %s after it is "
                             "power-cycled; the equipment on it loses power during those steps.",
                             {FDevice, Volts(*reply.Voltage), Volts(FVolts)})
            // Translators: %s are the device path, then the new voltage ("230 V").
            : Language::Fill("The UPS on %s will change its output to %s after it is "
                             "power-cycled; the equipment on it loses power during those steps.",
                             {FDevice, Volts(FVolts)});
    // Translators: %s are the answers' letters the locale takes, "y/N" in English and "j/N" in
    // German; keep the brackets around them.
    return AskYes({statement}, Language::Fill("Send the setting? [%s]", {AnswerLetters()}),
                  FReport.Streams());
  }

  int Declined() {
    return End("declined", ExitDeclined,
               // Translators: %s is the device path.
               {Language::Fill("Nothing was sent to the UPS on %s. Give --yes to send "
                               "the setting without being asked.",
                               {FDevice})});
  }

  // Sends frame and reports how the UPS took it. From here the setting is seen through and
  // reported, whatever signal comes.
  int Send(const TFrame& frame) {
    const Platform::THeldSignals held;
    FReport.OutcomeMustBeTold();
    FSession.Progress().Show(Language::Fill("Sending %s ...", {Volts(FVolts)}));
    const TWrittenBytes written(RIComm->Handle);
    const TSetOutcome outcome = RunSet(*RIComm, frame);
    FSession.Progress().Clear();
    const bool sent = written.Count() > 0;
    FSession.Close();
    // A port that hung up says so whatever the exchange made of it.
    if (RIComm->HungUp()) return WentAway(sent);
    return Outcome(outcome);
  }

  // The device went away during the setting: before any byte of it left, or after.
  int WentAway(bool sent) {
    if (!sent)
      return End("port-error", ExitPortError,
                 {Language::Fill("%s went away before the setting could be sent: "
                                 "nothing was sent. Check the cable or USB adapter, "
                                 "then try again.",
                                 {FDevice})});
    return End(
        "port-error", ExitPortError,
        // Translators: %s are the device path, then the voltage sent ("230 V").
        {Language::Fill("%s went away during the setting: the UPS may or may not have received "
                        "%s, and if it did, takes it at its next power-cycle. Once the device is "
                        "back, send the setting again to know its outcome before power-cycling.",
                        {FDevice, Volts(FVolts)})});
  }

  // What the UPS answered to the setting.
  int Outcome(TSetOutcome outcome) {
    switch (outcome) {
    case TSetOutcome::Accepted: {
      TLines message = {Messages::SettingAccepted(FDevice, FVolts),
                        Language::Text("It takes effect after these steps; the equipment on the "
                                       "UPS has no power from step 1 until step 4:")};
      for (const char* step : Messages::PowerCycleSteps)
        message.emplace_back(Language::Text(step));
      return End("accepted", ExitOk, message);
    }
    case TSetOutcome::Refused:
      return End("refused", ExitRefused, {Messages::SettingRefused(FDevice, FVolts)});
    case TSetOutcome::NoAnswer:
      break;
    }
    return End(
        "no-answer", ExitNoUps,
        // Translators: how to detect the UPS again, in "Check the line, then %s before
        // power-cycling."
        {Messages::SettingNotAnswered(FDevice, Language::Text("run ups-output-cli detect"))});
  }

  const TSetOptions& FOptions;
  TReport& FReport;
  TSession FSession;
  const std::string FDevice;
  long long FVolts = 0;
};

int RunSetCommand(const TSetOptions& options, TReport& report) {
  return TSetRun(options, report).Run();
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
          "only y or yes, or the locale's own yes (j in German), sends; anything else, or no "
          "answer, sends nothing (exit 5)."),
      [options](TReport& report) { return RunSetCommand(*options, report); });
  command
      .add_option("VOLTS", options->VoltsText,
                  Language::Text("the output voltage to set, in volts"))
      ->required();
  AddTargetOptions(command, options->Target);
  CLI::Option* yes = command.add_flag(
      "-y,--yes", options->Yes,
      Language::Text("send without asking, as a script must when nobody is there to answer"));
  // A run that sends without asking and one that sends nothing contradict each other.
  yes->excludes(command.add_flag(
      "--dry-run", options->DryRun,
      Language::Text("find the UPS and show what would be sent (from and to which "
                     "voltage, the frame in hex), but send nothing and ask nothing")));
  commands.AddJsonFlag(command,
                       Language::Text("print one JSON object on stdout (the question still goes "
                                      "to stderr: give --yes to send without it)"));
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0");
  commands.AddExample("ups-output-cli set 230 --device /dev/ttyUSB0 --dry-run");
}
