// What ups-output-cli tells its user: the exit codes, the report of a run (text for a person or
// one JSON object for a script) and its runtime messages.
// Everything printed goes through here, so that text from the line or a path is made safe for
// the terminal and for JSON in one place each.
#pragma once

#include "detection.h"
#include "diagnosis.h"
#include "language.h"
#include "signal_output.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

enum TExitCode : int {
  ExitOk = 0,      // found, accepted, or unchanged
  ExitRefused = 1, // the UPS refused the setting
  ExitUsage = 2,   // bad arguments, or a voltage that is not a number, out of range or not offered
  ExitNoUps = 3,   // no UPS found, or no answer to the setting
  ExitPortError = 4,  // the port cannot be opened, or the device went away while in use
  ExitDeclined = 5,   // the person asked said no: nothing was sent
  ExitWriteError = 6, // the report could not be written to standard output
  ExitInternal = 7,   // an unexpected error inside the program
};

// An exit code as the help lists it: the code ("3", "128+N") and what it means, in English for
// Language::Text.
struct TExitCodeHelp {
  const char* Code;
  const char* Text;
};

// The exit codes as the help lists them, under "Exit codes:".
inline constexpr TExitCodeHelp ExitCodesHelp[] = {
    {"0", N_("UPS found (detect; scan: on some device); setting accepted, or the UPS already at "
             "that voltage (set)")},
    {"1", N_("the UPS refused the setting; the binding could not be saved (bind, unbind)")},
    {"2", N_("usage error, or a voltage that is not a number, out of range or not offered; a line "
             "of a bindings file that cannot be read (ports, and any --port COMn)")},
    {"3", N_("no UPS found (scan: on any device), or no answer to the setting")},
    {"4", N_("the port cannot be opened (scan: no device could be)")},
    {"5", N_("the question before sending was answered no: nothing was sent")},
    {"6", N_("the report could not be written to standard output")},
    {"7", N_("an unexpected error inside the program")},
    // Translators: the exit code 128+N of a program ended by signal N.
    {"128+N", N_("ended by signal N (the port is released first)")},
};

// The streams a run reads and writes: the process's own, or memory streams in the fuzzer.
struct TStreams {
  std::FILE* In = stdin;
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  // Standard output was closed when the program started (and put on /dev/null since): a report
  // written there reaches no one.
  bool OutClosedAtStart = false;
};

// A message as lines: the program's own line breaks. Bytes inside a line, from a path or a
// reply included, are made safe where the line is printed.
using TLines = std::vector<std::string>;

// A runtime message's beginning, before its first line.
inline constexpr char ProgramPrefix[] = "ups-output-cli: ";

// Prints line on to, made safe for a terminal (see TerminalText), then end; does not flush. The
// one place where text meets the terminal.
void PrintLine(std::FILE* to, const std::string& line, const char* end = "\n");

// Prints lines on to, each made safe for a terminal (see TerminalText) and ended by a line
// break, then flushes to.
void PrintLines(std::FILE* to, const TLines& lines);

// Prints message on streams.Err as a runtime message of the program: its first line begins with
// "ups-output-cli: ".
void PrintError(const TLines& message, const TStreams& streams = {});

// Prints object on to as JSON text indented by two blanks (see JsonText), with a line break,
// then flushes to.
void PrintJson(std::FILE* to, const nlohmann::json& object);

// A UPS found, in words: the pieces that the report of detect and each device of a scan set out
// in sentences of their own.
struct TDetectionText {
  std::string Dialect; // "SOV dialect"
  std::string Voltage; // the present output voltage, "230 V"; empty when the reply has none
  // The offered voltages a blank apart, the selected one in brackets ("220 [230] 240"), or
  // "none".
  std::string Offered;
};

// The words for the UPS that gave reply, which offers offered.
TDetectionText DetectionText(const TQueryResult& reply, const TOfferedVoltages& offered);

// The keys of a UPS found in a JSON report: dialect (text), present_voltage (number or null),
// offered (list of texts) and selected (the offered entry equal to the present voltage, or null).
nlohmann::json DetectionJson(const TQueryResult& reply, const TOfferedVoltages& offered);

// The same keys where no UPS was found: dialect, present_voltage and selected null, offered an
// empty list.
nlohmann::json NoDetectionJson();

// The report of one run on streams.Out: text for a person, or one JSON object for a script when
// json is set. Every JSON key is present from the start and keeps one type: device (text or
// null), dialect (text or null), present_voltage (number or null), offered (list of texts),
// selected (the offered entry equal to the present voltage, or null), voltage (number or null),
// outcome (text), message (text, empty when there is nothing to say) and diagnosis (why no UPS
// was found, an object, or null).
class TReport {
public:
  explicit TReport(bool json, const TStreams& streams = {});
  ~TReport();
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  bool Json() const { return FJson; }
  const TStreams& Streams() const { return FStreams; }
  bool Finished() const { return FFinished; }

  void SetDevice(const std::string& path);
  void SetVoltage(long long volts);

  // Records the UPS found on device; as text, prints its dialect, present voltage and offered
  // voltages, the selected one in brackets.
  void Detected(const std::string& device, const TQueryResult& reply,
                const TOfferedVoltages& offered);

  // Records why no UPS was found in the "diagnosis" key; as text, its line and the evidence
  // follow the message that Finish prints.
  void Diagnosed(const TDiagnosis& diagnosis);

  // Ends the report with outcome (a word for scripts) and message, which replaces the message
  // so far when it is not empty. As text, the message goes to Out when exitCode is ExitOk and to
  // Err as a runtime message otherwise; as JSON, a message with an exitCode other than ExitOk
  // also goes to Err, as one runtime message line (its lines joined, each ended by a full stop).
  // Gives exitCode. A report already finished stays as it is, and the exit code it was finished
  // with is given.
  int Finish(const char* outcome, int exitCode, const TLines& message = {});

  // From now on until it is finished, a JSON report is the one that a signal ending the program
  // prints, as it stands then, with outcome "interrupted" and the signal's message (see
  // EndReportAfterSignal). Nothing for a text report.
  void EndWithSignals();

  // From now on the outcome must reach the user whatever becomes of standard output: a setting
  // is on its way. When the report cannot be written there (closed when the program started, or
  // a write that failed), Finish also says the outcome on Err, in one line.
  void OutcomeMustBeTold() { FOutcomeMustBeTold = true; }

  // The outcome was said on Err because the report could not be written to Out: the exit code is
  // the outcome's, not ExitWriteError.
  bool OutcomeToldOnErr() const { return FOutcomeToldOnErr; }

  // The JSON object as it stands.
  const nlohmann::json& Object() const { return FObject; }

private:
  // Renders the object as a signal would print it, for EndReportAfterSignal.
  void PrepareInterruption();

  bool FJson;
  TStreams FStreams;
  bool FFinished = false;
  bool FEndsWithSignals = false;
  bool FOutcomeMustBeTold = false;
  bool FOutcomeToldOnErr = false;
  TInterruptedReport FInterrupted;
  int FExitCode = ExitOk;
  nlohmann::json FObject = nlohmann::json::object();
  TLines FAfterMessage; // lines that follow the message on Err
};

// Publishes object on interrupted as the JSON report a signal ending the program prints (see
// EndReportAfterSignal): as PrintJson writes it, its outcome "interrupted" and its message the
// signal's. object has a "message" key.
void PublishInterruption(TInterruptedReport& interrupted, nlohmann::json object);

// Says on streams.Err that the report cannot be delivered, standard output having been closed
// when the program started (TStreams::OutClosedAtStart), and gives ExitWriteError. For a command
// whose only product is its report, before it does anything.
int ReportCannotBeDelivered(const TStreams& streams = {});

// Flushes streams.Out. When it cannot be written (a full disk, a closed pipe) says so on
// streams.Err and gives ExitWriteError, or exitCode when the outcome was told on streams.Err
// already (outcomeTold, see TReport::OutcomeToldOnErr); gives exitCode otherwise.
int FinishOutput(int exitCode, const TStreams& streams = {}, bool outcomeTold = false);
