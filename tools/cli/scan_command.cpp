#include "scan_command.h"

#include "commands.h"
#include "detection.h"
#include "grabber_words.h"
#include "language.h"
#include "network_address.h"
#include "network_words.h"
#include "port_options.h"
#include "port_report.h"
#include "progress_and_question.h"
#include "report.h"
#include "ricomm.h"
#include "scan_pool.h"
#include "scan_record.h"
#include "word_lists.h"

#include <memory>
#include <set>

namespace {

struct TScanOptions {
  std::string Root;
  std::vector<std::string> Devices;
};

// The detection on one device, run in a child process: the link object and the field cursor
// are the process's own, so each child has a link of its own. Gives its record.
std::string DetectOn(const std::string& device) {
  TScanResult result;
  if (!RIComm->OpenDevice(device, UpsBaud)) {
    result.Outcome = TScanOutcome::PortError;
    result.Error = RIComm->LastError();
    return ScanRecord(result);
  }
  std::optional<TDiagnosis> diagnosis;
  const std::optional<TQueryResult> reply = DetectUpsAndDiagnose(*RIComm, {}, diagnosis);
  RIComm->ClosePort();
  if (!reply && RIComm->HungUp()) {
    result.Outcome = TScanOutcome::PortError;
    result.Error = RIComm->HangUp();
  } else if (!reply && diagnosis) {
    result.Outcome = TScanOutcome::NotFound;
    result.Diagnosis = diagnosis->Kind;
    result.DiagnosisMessage = diagnosis->Message;
  } else if (reply) {
    result.Outcome = TScanOutcome::Found;
    result.Reply = *reply;
  }
  return ScanRecord(result);
}

void ReadRecord(const TTaskEnd& end, TScanResult& result) {
  result.Outcome = TScanOutcome::Failed;
  result.Signal = end.Signal;
  // A record is whole only from a child that went on to exit as it should.
  if (end.ExitStatus != 0) return;
  static_cast<void>(ReadScanRecord(end.Record, result));
}

// Runs the detection on every device at once, each in a child process, and waits for all.
// With json, a signal that ends the scan meanwhile prints its object with the devices done so
// far, outcome "interrupted".
void DetectOnEach(std::vector<TScanResult>& results, TProgress& progress, bool json,
                  const std::vector<TLeftOut>& leftOut) {
  TInterruptedReport interrupted;
  std::vector<TScanResult> done;
  if (json) PublishInterruption(interrupted, ScanJson(done, "interrupted", "", leftOut));
  const std::vector<TTaskEnd> ends = RunEachInChild(
      results.size(), [&](std::size_t i) { return DetectOn(results[i].Device); },
      [&](std::size_t doneCount, std::size_t started) {
        // Translators: %s are the number of devices, then how many of them are done.
        progress.Show(Language::FillCount("Looking for a UPS on %s device: %s done ...",
                                          "Looking for a UPS on %s devices: %s done ...", started,
                                          {std::to_string(started), std::to_string(doneCount)}));
      },
      [&](std::size_t i, const TTaskEnd& end) {
        if (!json) return;
        TScanResult result = results[i];
        ReadRecord(end, result);
        done.push_back(std::move(result));
        PublishInterruption(interrupted, ScanJson(done, "interrupted", "", leftOut));
      });
  interrupted.Withdraw();
  progress.Clear();
  for (std::size_t i = 0; i < results.size(); ++i)
    ReadRecord(ends[i], results[i]);
}

int RunScan(const TScanOptions& options, bool json, const TStreams& streams) {
  if (streams.OutClosedAtStart) return ReportCannotBeDelivered(streams);
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(options.Root);
  std::vector<std::string> paths = options.Devices;
  // The kernel's console is scanned only when it is named: a detection there would retune the
  // operator's terminal to 2400 baud for seconds and write frames to it.
  std::vector<TLeftOut> leftOut;
  if (paths.empty()) {
    if (!devices.Listed) {
      // Translators: %s is why the serial devices could not be listed.
      const std::string message = Language::Fill("%s. Name the devices to scan: "
                                                 "ups-output-cli scan DEVICE...",
                                                 {devices.Problem});
      if (json) {
        PrintScanJson({}, "port-error", message, streams);
      } else {
        PrintError({message}, streams);
      }
      return ExitPortError;
    }
    for (const Serial::TSerialDevice& device : devices.Present()) {
      if (device.Console) {
        leftOut.push_back({device.Node, device.Description()});
      } else {
        paths.push_back(device.Node);
      }
    }
  }

  // A device named twice, by two of its names, would only be found held by its other scan.
  std::vector<TScanResult> results;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const std::string real = Serial::ResolveUnderRoot({}, path).value_or(path);
    if (!seen.insert(real).second) continue;
    TScanResult result;
    result.Device = path;
    const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, path);
    if (lookup.Device) result.Description = lookup.Device->Description();
    if (Serial::IsNetworkName(path))
      if (const Serial::TNetworkParse parsed = Serial::ParseNetworkAddress(path); parsed.Address)
        result.Description = Serial::NetworkDescription(*parsed.Address);
    results.push_back(result);
  }
  if (results.empty()) {
    std::vector<std::string> consoles;
    consoles.reserve(leftOut.size());
    for (const TLeftOut& device : leftOut)
      consoles.push_back(device.Device);
    const std::string message =
        leftOut.empty()
            ? Language::Text("No serial devices are present to scan.")
            // Translators: %s are the consoles' device paths ("/dev/ttyS0"), then the first of
            // them.
            : Language::Fill("No serial devices are present to scan but the kernel's console %s, "
                             "which a scan of all devices leaves out. To scan it all the same, "
                             "name it: ups-output-cli scan %s",
                             {AllOf(consoles), leftOut.front().Device});
    if (json) {
      PrintScanJson({}, "port-error", message, streams, leftOut);
    } else {
      PrintError({message}, streams);
    }
    return ExitPortError;
  }

  TProgress progress(ProgressStyleFor(json, streams), streams);
  DetectOnEach(results, progress, json, leftOut);
  for (TScanResult& result : results)
    if (result.Outcome == TScanOutcome::PortError)
      result.Notes = GrabberNotes(result.Device, options.Root);
  bool found = false, opened = false;
  std::vector<std::string> failed;
  for (const TScanResult& result : results) {
    found = found || result.Outcome == TScanOutcome::Found;
    opened = opened || result.Outcome == TScanOutcome::NotFound;
    if (result.Outcome == TScanOutcome::Failed) failed.push_back(result.Device);
  }
  // A detection that failed leaves open whether a UPS is there: that is no "not found".
  const char* outcome = found             ? "found"
                        : !failed.empty() ? "internal-error"
                        : opened          ? "not-found"
                                          : "port-error";
  const int exitCode = found             ? ExitOk
                       : !failed.empty() ? ExitInternal
                       : opened          ? ExitNoUps
                                         : ExitPortError;
  if (json) {
    PrintScanJson(
        results, outcome,
        found ? ScanSummary(results)
        : !failed.empty()
            // Translators: %s are the number of devices, then their paths, "/dev/ttyS0 and
            // /dev/ttyUSB0"; the paths end the text, with no full stop to copy with them.
            ? Language::FillCount("No UPS found, and the detection failed on %s device: %s",
                                  "No UPS found, and the detection failed on %s devices: %s",
                                  failed.size(), {std::to_string(failed.size()), AllOf(failed)})
            : opened ? Language::Text("No UPS answered on any device.")
                     : Language::Text("No device could be opened."),
        streams, leftOut);
  } else {
    PrintScanText(results, streams, leftOut);
  }
  return exitCode;
}

} // namespace

void AddScanCommand(TCliCommands& commands) {
  auto options = std::make_shared<TScanOptions>();
  CLI::App& command = commands.AddCommand(
      "scan",
      Language::Text(
          "Look for a UPS on every serial device present, or on each DEVICE given, all at once."),
      [options](TReport& report) { return RunScan(*options, report.Json(), report.Streams()); });
  command
      .add_option("DEVICE", options->Devices,
                  Language::Text("serial devices to scan (default: all present), or "
                                 "network devices rfc2217://HOST:PORT and tcp://HOST:PORT"))
      ->type_name("DEVICE");
  commands.AddJsonFlag(command, Language::Text("print one JSON object on stdout"));
  AddRootOption(command, options->Root);
}
