// What ups-output-cli tells its user: the exit codes, the report of a run (text for a person or
// one JSON object for a script) and the progress line on a terminal.
#pragma once

#include "detection.h"
#include "diagnosis.h"

#include <nlohmann/json.hpp>
#include <string>

enum TExitCode : int {
  ExitOk = 0,        // found, or accepted
  ExitRefused = 1,   // the UPS refused the setting
  ExitUsage = 2,     // bad arguments, or a voltage that is not a number or not offered
  ExitNoUps = 3,     // no UPS found, or no answer to the setting
  ExitPortError = 4, // the port cannot be opened
};

// The exit codes as the help's footer lists them.
extern const char* const ExitCodesHelp;

// The report of one run on stdout: text for a person, or one JSON object for a script when json
// is set. Every JSON key is present from the start, so a script need not test for it.
class TReport {
public:
  TReport(bool json, std::string device);

  // Records the UPS found; as text, prints its dialect, present voltage and offered voltages.
  void Detected(const TQueryResult& reply, const TOfferedVoltages& offered);

  // Records why no UPS was found in the "diagnosis" key (null otherwise); as text, its line and
  // the evidence follow the message that Finish prints.
  void Diagnosed(const TDiagnosis& diagnosis);

  // Ends the report with outcome (a word for scripts) and message (for people: on stdout when
  // exitCode is ExitOk, on stderr otherwise, when the output is text). Gives exitCode.
  int Finish(const char* outcome, int exitCode, const std::string& message = {});

  // The JSON object, for keys a command adds.
  nlohmann::json& Object() { return FObject; }

private:
  bool FJson;
  nlohmann::json FObject = nlohmann::json::object();
  std::string FAfterMessage; // text lines that follow the message
};

// A progress line on stderr, shown only when enabled (a person at a terminal) and cleared when
// the next text is due or the object goes.
class TProgress {
public:
  explicit TProgress(bool enabled) : FEnabled(enabled) {}
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Replaces the line shown with text.
  void Show(const std::string& text);
  void Clear();

private:
  bool FEnabled;
  bool FShown = false;
};
