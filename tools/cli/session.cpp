/*
 * Turns the command line's target into one device path and runs one detection on it through the
 * shared RIComm link. The constructor resolves the path, records it in the report and, with
 * --trace, puts a line trace on RIComm's handle. FindUps opens the port at UpsBaud and runs the
 * detection with progress shown. A port that fails to open, a line that hangs up, and no reply
 * each finish the report with their own outcome and exit code, with the port closed. A UPS that
 * answers leaves the port open for the caller, and Close or the destructor closes it once.
 */
#include "session.h"

#include "grabber_words.h"
#include "language.h"
#include "line_trace.h"
#include "network_address.h"
#include "network_words.h"
#include "open_failure.h"
#include "port_helper.h"
#include "port_options.h"
#include "ricomm.h"

#include <cstdio>

namespace {

// The device path target names: --device's path as given, or what --port's name opens.
std::string TargetPath(const TTarget& target) {
  // DeviceGiven decides, not an empty Device: the --device check already refuses an empty path, so
  // an empty Device here only means the option was absent.
  if (!target.DeviceGiven && target.Port.empty())
    throw TUsageLines({Language::Text("--device PATH or --port COMn is required")});
  if (target.DeviceGiven) return target.Device;
  return ResolvePortName(target.Port);
}

} // namespace

void AddTargetOptions(CLI::App& command, TTarget& target) {
  auto* device = command
                     .add_option("--device", target.Device,
                                 Language::Text("serial device of the UPS, e.g. /dev/ttyUSB0, or "
                                                "a network line: rfc2217://HOST:PORT, "
                                                "tcp://HOST:PORT"))
                     ->type_name("PATH")
                     ->check([](const std::string& path) {
                       if (path.empty()) return std::string(Language::Text("the path is empty"));
                       // Only network names are parsed here, and any other non-empty path passes.
                       // A missing or unreadable device shows up later, when it is opened.
                       if (!Serial::IsNetworkName(path)) return std::string();
                       const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(path);
                       return parsed.Address
                                  ? std::string()
                                  // Translators: %s are the device given, then why it is
                                  // no network device's name.
                                  : Language::Fill("%s is not a valid network device name: %s",
                                                   {path, Serial::NetworkNameProblemText(parsed)});
                     })
                     ->each([&target](const std::string&) { target.DeviceGiven = true; });
  auto* port =
      command
          .add_option("--port", target.Port, Language::Text("port name COMn, as bound (see ports)"))
          ->type_name("COMn")
          ->check(CheckPortName);
  // CLI11 refuses a command line that gives both options, so TargetPath never has to choose
  // between them.
  device->excludes(port);
  command.add_flag("--trace", target.Trace,
                   Language::Text("show every frame sent and every byte received on stderr, with "
                                  "the milliseconds since the port was opened"));
}

TSession::TSession(const TTarget& target, TReport& report)
    : FPath(TargetPath(target)), FReport(report),
      FProgress(target.Trace ? TProgressStyle::None
                             : ProgressStyleFor(report.Json(), report.Streams()),
                report.Streams()) {
  FReport.SetDevice(FPath);
  FReport.EndWithSignals();
  if (target.Trace) {
    FTrace = std::make_unique<TLineTrace>(report.Streams().Err);
    // The tap goes on the global link's handle, which outlives the session. The destructor takes
    // it off before FTrace is freed, so the handle never keeps a pointer to a freed trace.
    RIComm->Handle.AddTap(FTrace.get());
  }
}

TSession::~TSession() {
  Close();
  if (FTrace) RIComm->Handle.RemoveTap(FTrace.get());
}

std::optional<TQueryResult> TSession::FindUps(int& exitCode) {
  FProgress.Show(Language::Fill("Opening %s ...", {FPath}));
  if (!RIComm->OpenDevice(FPath, UpsBaud)) {
    // The progress line is cleared before anything is written to stderr, so the trace comment and
    // the error message don't run into it.
    FProgress.Clear();
    const Serial::TLineStatus status = RIComm->LastError();
    // The helper's own words on a refusal, which the message gives in the user's.
    if (FTrace && status.Helper != Serial::THelperAnswer::NotAsked) {
      // When the helper said nothing, only its answer's name is written, with no empty brackets
      // after it.
      const std::string said = Platform::LastHelperMessage();
      std::fputs(TraceComment(FPath + ": port helper: " + Serial::HelperAnswerName(status.Helper) +
                              (said.empty() ? "" : " (" + said + ")"))
                     .c_str(),
                 FReport.Streams().Err);
    }
    TLines message{OpenFailure(FPath, status)};
    // A program that takes hold of serial devices by itself may be why.
    for (const std::string& note : GrabberNotes(FPath))
      message.push_back(note);
    exitCode = FReport.Finish("port-error", ExitPortError, message);
    return std::nullopt;
  }
  // FOpen is set only after a successful open, so Close and the destructor never close a port this
  // session did not open.
  FOpen = true;
  std::optional<TDiagnosis> diagnosis;
  auto reply = DetectUpsAndDiagnose(
      *RIComm,
      [&](int pass, int protocol) {
        const std::string passes = std::to_string(DetectionPasses);
        // Translators: %s are the dialect of the query (SOV, PAR, HEX), then the pass and the
        // number of passes.
        FProgress.Show(Language::Fill("Looking for a UPS: %s query, pass %s of %s ...",
                                      {ProtocolName(protocol), std::to_string(pass), passes}));
      },
      diagnosis);
  FProgress.Clear();
  // A hang-up is checked before the not-found case, so a line that vanished mid-detection is
  // reported as a port error even when a diagnosis was made.
  if (!reply && RIComm->HungUp()) {
    // What the queries saw tells nothing of a UPS: the line itself is gone.
    Close();
    const Serial::TLineStatus gone = RIComm->HangUp();
    TLines message{OpenFailure(FPath, gone)};
    for (const std::string& note : GrabberNotes(FPath))
      message.push_back(note);
    exitCode = FReport.Finish("port-error", ExitPortError, message);
    return std::nullopt;
  }
  if (!reply) {
    Close();
    // With no diagnosis, the not-found report carries only the message.
    if (diagnosis) FReport.Diagnosed(*diagnosis);
    // FillCount picks the singular or plural text from DetectionPasses, so with 2 passes the
    // "passes" wording is used.
    const std::string passes = std::to_string(DetectionPasses);
    // Translators: %s are the device path, then the number of passes (2). SOV, PAR and HEX are
    // the names of the dialects.
    const std::string message = Language::FillCount("No UPS answered on %s: none of the SOV, "
                                                    "PAR and HEX queries got a valid reply in %s "
                                                    "pass. Check that the UPS is on and that "
                                                    "its cable is on this port (ups-output-cli "
                                                    "ports lists the serial devices); --trace "
                                                    "shows every byte on the line.",
                                                    "No UPS answered on %s: none of the SOV, "
                                                    "PAR and HEX queries got a valid reply in %s "
                                                    "passes. Check that the UPS is on and that "
                                                    "its cable is on this port (ups-output-cli "
                                                    "ports lists the serial devices); --trace "
                                                    "shows every byte on the line.",
                                                    DetectionPasses, {FPath, passes});
    exitCode = FReport.Finish("not-found", ExitNoUps, {message});
    return std::nullopt;
  }
  // The port stays open on success, so the caller can go on using the line. It is closed by Close
  // or when the session ends.
  FReport.Detected(FPath, *reply, OfferedVoltages(*reply));
  return reply;
}

void TSession::Close() {
  if (!FOpen) return;
  RIComm->ClosePort();
  FOpen = false;
}
