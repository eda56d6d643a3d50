// What detect and set share: the options that name the UPS's port, and one session on that
// port that opens it, finds the UPS and closes it again.
#pragma once

#include "detection.h"
#include "line_trace.h"
#include "progress_and_question.h"
#include "report.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

// The port of the UPS as the command line gave it.
struct TTarget {
  std::string Device;       // a device path, or empty
  std::string Port;         // a port name COMn, or empty
  bool DeviceGiven = false; // --device was given, with an empty path perhaps
  bool Trace = false;       // every byte of the line on stderr
};

// Adds --device, --port and --trace to command, stored in target. --device and --port exclude
// each other; an empty path is refused; that one of them is given is checked by TSession.
void AddTargetOptions(CLI::App& command, TTarget& target);

// One run against the port target names, reported in report, with a trace of the line on
// stderr when asked for (the progress line then stays off, so as not to break into it). The
// port is closed when the session ends. A JSON report is printed, with outcome interrupted, when
// a signal ends the program before the report is finished.
class TSession {
public:
  // Resolves the device path of the port and records it in the report. Throws TUsageLines, a
  // usage error, when target names no port or when the bindings files cannot be read (see
  // ResolvePortName).
  TSession(const TTarget& target, TReport& report);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const std::string& Path() const { return FPath; }
  TReport& Report() { return FReport; }
  TProgress& Progress() { return FProgress; }

  // Opens the port and looks for the UPS, showing progress, and records what it found in the
  // report. Gives the UPS's reply; when the port does not open, the device goes away during the
  // detection (a port error too) or no UPS answers, finishes the report, sets exitCode and gives
  // nothing.
  std::optional<TQueryResult> FindUps(int& exitCode);

  // Closes the port, if it is open.
  void Close();

private:
  std::string FPath;
  TReport& FReport;
  TProgress FProgress;
  std::unique_ptr<TLineTrace> FTrace;
  bool FOpen = false;
};
