#include "session.h"

#include "messages.h"
#include "open_failure.h"
#include "ricomm.h"
#include "serial_port.h"

#include <unistd.h>

namespace {

// The port the link opens for --device: any number will do, it is bound to the path given.
constexpr int DevicePort = 1;
constexpr int UpsBaud = 2400;

int ResolvePort(const TTarget& target, std::string& path) {
  if (target.Device.empty() && target.Port.empty())
    throw CLI::RequiredError("--device PATH or --port COMn");
  if (!target.Device.empty()) {
    Serial::BindPort(DevicePort, target.Device);
    path = target.Device;
    return DevicePort;
  }
  path = Serial::DevicePath(target.Port);
  return *Serial::ParsePortName(target.Port);
}

} // namespace

void AddTargetOptions(CLI::App& command, TTarget& target) {
  auto* device =
      command.add_option("--device", target.Device, "serial device of the UPS")->type_name("PATH");
  auto* port =
      command.add_option("--port", target.Port, "port name COMn, which opens /dev/ttyS(n-1)")
          ->type_name("COMn")
          ->check([](const std::string& name) {
            return Serial::ParsePortName(name) ? std::string()
                                               : "'" + name + "' is not a port name COMn";
          });
  device->excludes(port);
  command.add_flag("--json", target.Json, "print one JSON object on stdout");
}

TSession::TSession(const TTarget& target)
    : FPath(), FPort(ResolvePort(target, FPath)), FReport(target.Json, FPath),
      FProgress(!target.Json && isatty(STDERR_FILENO)) {}

TSession::~TSession() {
  Close();
}

std::optional<TQueryResult> TSession::FindUps(int& exitCode) {
  FProgress.Show("Opening " + FPath + " ...");
  if (!RIComm->OpenPort(FPort, UpsBaud)) {
    FProgress.Clear();
    exitCode = FReport.Finish("port-error", ExitPortError, OpenFailure(FPath, RIComm->LastError()));
    return std::nullopt;
  }
  FOpen = true;
  auto reply = DetectUps(*RIComm, [&](int pass, int protocol) {
    FProgress.Show("Looking for a UPS: " + std::string(ProtocolName(protocol)) + " query, pass " +
                   std::to_string(pass) + " of " + std::to_string(DetectionPasses) + " ...");
  });
  FProgress.Clear();
  if (!reply) {
    Close();
    exitCode = FReport.Finish("not-found", ExitNoUps, Messages::NoUpsFound);
    return std::nullopt;
  }
  FReport.Detected(*reply, OfferedVoltages(*reply));
  return reply;
}

void TSession::Close() {
  if (!FOpen) return;
  RIComm->ClosePort();
  FOpen = false;
}
