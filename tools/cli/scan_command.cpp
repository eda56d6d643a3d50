#include "scan_command.h"

#include "commands.h"
#include "detection.h"
#include "port_options.h"
#include "port_report.h"
#include "report.h"
#include "ricomm.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TScanOptions {
  bool Json = false;
  std::string Root;
  std::vector<std::string> Devices;
};

// What a child tells its parent, as bytes on a pipe: whole numbers and texts.
class TRecord {
public:
  void Put(std::int32_t value) { FBytes.append(reinterpret_cast<const char*>(&value), 4); }
  void Put(const std::string& text) {
    Put(std::int32_t(text.size()));
    FBytes += text;
  }
  const std::string& Bytes() const { return FBytes; }

private:
  std::string FBytes;
};

class TRecordReader {
public:
  explicit TRecordReader(const std::string& bytes) : FBytes(bytes) {}
  bool Get(std::int32_t& value) {
    if (FBytes.size() - FAt < 4) return false;
    std::memcpy(&value, FBytes.data() + FAt, 4);
    FAt += 4;
    return true;
  }
  bool Get(std::string& text) {
    std::int32_t length = 0;
    if (!Get(length) || length < 0 || FBytes.size() - FAt < std::size_t(length)) return false;
    text = FBytes.substr(FAt, std::size_t(length));
    FAt += std::size_t(length);
    return true;
  }

private:
  const std::string& FBytes;
  std::size_t FAt = 0;
};

// The detection on one device, run in a child process: the link object and the field cursor
// are the process's own, so each child has a link of its own.
TRecord DetectOn(const std::string& device) {
  TRecord record;
  if (!RIComm->OpenDevice(device, UpsBaud)) {
    record.Put(std::int32_t(TScanOutcome::PortError));
    record.Put(std::int32_t(RIComm->LastError()));
    return record;
  }
  const std::optional<TQueryResult> reply = DetectUps(*RIComm);
  RIComm->ClosePort();
  if (!reply) {
    record.Put(std::int32_t(TScanOutcome::NotFound));
    return record;
  }
  record.Put(std::int32_t(TScanOutcome::Found));
  record.Put(std::int32_t(reply->Protocol));
  record.Put(std::int32_t(reply->Voltage ? 1 : 0));
  record.Put(std::int32_t(reply->Voltage.value_or(0)));
  record.Put(std::int32_t(reply->Offers.size()));
  for (const std::string& offer : reply->Offers)
    record.Put(offer);
  return record;
}

void ReadRecord(const std::string& bytes, TScanResult& result) {
  TRecordReader reader(bytes);
  std::int32_t outcome = 0;
  result.Outcome = TScanOutcome::Failed;
  if (!reader.Get(outcome)) return;
  if (outcome == std::int32_t(TScanOutcome::PortError)) {
    std::int32_t error = 0;
    if (reader.Get(error))
      result = {result.Device, result.Description, TScanOutcome::PortError, error, {}};
  } else if (outcome == std::int32_t(TScanOutcome::NotFound)) {
    result.Outcome = TScanOutcome::NotFound;
  } else if (outcome == std::int32_t(TScanOutcome::Found)) {
    std::int32_t protocol = 0, hasVoltage = 0, voltage = 0, offers = 0;
    if (!reader.Get(protocol) || !reader.Get(hasVoltage) || !reader.Get(voltage) ||
        !reader.Get(offers) || offers < 0)
      return;
    result.Reply.Protocol = protocol;
    if (hasVoltage) result.Reply.Voltage = unsigned(voltage);
    for (std::int32_t i = 0; i < offers; ++i) {
      std::string offer;
      if (!reader.Get(offer)) return;
      result.Reply.Offers.push_back(offer);
    }
    result.Outcome = TScanOutcome::Found;
  }
}

struct TChild {
  pid_t Pid = -1;
  int Fd = -1;
  std::string Bytes;
};

// Runs the detection on every device at once, each in a child process, and waits for all.
void DetectOnEach(std::vector<TScanResult>& results, TProgress& progress) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  std::vector<TChild> children(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) continue;
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      // A scan stopped by a signal takes its detections with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const std::string bytes = DetectOn(results[i].Device).Bytes();
      std::size_t written = 0;
      while (written < bytes.size()) {
        const ssize_t put = ::write(pipeFds[1], bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        written += std::size_t(put);
      }
      _exit(0);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
      ::close(pipeFds[0]);
      continue;
    }
    children[i] = {pid, pipeFds[0], {}};
  }

  std::size_t running = 0;
  for (const TChild& child : children)
    running += child.Fd >= 0;
  const std::size_t total = running;
  while (running > 0) {
    progress.Show("Looking for a UPS on " + std::to_string(total) +
                  " devices: " + std::to_string(total - running) + " done ...");
    std::vector<pollfd> waiting;
    for (const TChild& child : children)
      if (child.Fd >= 0) waiting.push_back({child.Fd, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (TChild& child : children) {
      if (child.Fd < 0) continue;
      char buffer[512];
      const ssize_t got = ::read(child.Fd, buffer, sizeof buffer);
      if (got > 0) {
        child.Bytes.append(buffer, std::size_t(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(child.Fd);
        child.Fd = -1;
        --running;
      }
    }
  }
  progress.Clear();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].Fd >= 0) ::close(children[i].Fd);
    if (children[i].Pid > 0) waitpid(children[i].Pid, nullptr, 0);
    ReadRecord(children[i].Bytes, results[i]);
  }
}

int RunScan(const TScanOptions& options) {
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(options.Root);
  std::vector<std::string> paths = options.Devices;
  if (paths.empty()) {
    if (!devices.Listed) {
      const std::string message =
          devices.Problem + ". Name the devices to scan: ups-output-cli scan DEVICE...";
      if (options.Json) {
        PrintScanJson({}, "port-error", message);
      } else {
        PrintMessage(stderr, "ups-output-cli: " + message);
      }
      return ExitPortError;
    }
    for (const Serial::TSerialDevice& device : devices.Present())
      paths.push_back(device.Node);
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
    results.push_back(result);
  }
  if (results.empty()) {
    const std::string message = "No serial devices are present to scan.";
    if (options.Json) {
      PrintScanJson({}, "port-error", message);
    } else {
      PrintMessage(stderr, "ups-output-cli: " + message);
    }
    return ExitPortError;
  }

  TProgress progress(ProgressStyleFor(options.Json));
  DetectOnEach(results, progress);
  bool found = false, opened = false;
  for (const TScanResult& result : results) {
    found = found || result.Outcome == TScanOutcome::Found;
    opened = opened || result.Outcome != TScanOutcome::PortError;
  }
  const char* outcome = found ? "found" : opened ? "not-found" : "port-error";
  const int exitCode = found ? ExitOk : opened ? ExitNoUps : ExitPortError;
  if (options.Json) {
    PrintScanJson(results, outcome,
                  found    ? ""
                  : opened ? "No UPS answered on any device."
                           : "No device could be opened.");
  } else {
    PrintScanText(results);
  }
  return exitCode;
}

} // namespace

void AddScanCommand(TCliCommands& commands) {
  auto options = std::make_shared<TScanOptions>();
  CLI::App& command = commands.AddCommand(
      "scan",
      "Look for a UPS on every serial device present, or on each DEVICE given, all at once.",
      [options] { return RunScan(*options); });
  command.add_option("DEVICE", options->Devices, "serial devices to scan (default: all present)")
      ->type_name("DEVICE");
  command.add_flag("--json", options->Json, "print one JSON object on stdout");
  AddRootOption(command, options->Root);
}
