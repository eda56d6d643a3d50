// Feeds arbitrary reply bodies, paths, arguments and what sysfs says of the serial devices to
// everything ups-output-cli prints: the report of detect as text and as JSON, the progress
// line, runtime messages, the question before a setting, the reasons a port would not open, the
// ports listing and the scan report as text and as JSON, and the parser's usage errors. The
// text must hold nothing a terminal would obey and the JSON must parse, with its keys.
#include "all_commands.h"
#include "commands.h"
#include "frames.h"
#include "offers.h"
#include "open_failure.h"
#include "port_bindings.h"
#include "port_report.h"
#include "progress_and_question.h"
#include "report.h"
#include "ricomm.h"
#include "serial_port.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Memory streams for one run, and what was written to them.
class TCapture {
public:
  explicit TCapture(const std::string& input) : FInput(input) {
    FStreams.Out = open_memstream(&FOut, &FOutSize);
    FStreams.Err = open_memstream(&FErr, &FErrSize);
    FStreams.In = fmemopen(FInput.data(), FInput.size() + 1, "r");
  }
  ~TCapture() {
    Close();
    std::free(FOut);
    std::free(FErr);
  }
  const TStreams& Streams() const { return FStreams; }
  void Close() {
    if (!FStreams.Out) return;
    std::fclose(FStreams.Out);
    std::fclose(FStreams.Err);
    std::fclose(FStreams.In);
    FStreams = {nullptr, nullptr, nullptr};
  }
  std::string Out() const { return {FOut, FOutSize}; }
  std::string Err() const { return {FErr, FErrSize}; }

private:
  std::string FInput;
  TStreams FStreams;
  char* FOut = nullptr;
  char* FErr = nullptr;
  std::size_t FOutSize = 0, FErrSize = 0;
};

// Text for a terminal holds printable ASCII, UTF-8 from U+00A0 on, line ends, and the one
// control sequence of the progress line.
void CheckTerminalText(std::string text) {
  for (std::size_t at; (at = text.find("\r\033[K")) != std::string::npos;)
    text.erase(at, 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      __builtin_trap(); // a C1 control
    if (c < 0x20 || c == 0x7F || c == 0x80 || c < 0xC2 || c > 0xF4) __builtin_trap();
    std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > text.size()) __builtin_trap();
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) __builtin_trap();
    i += length - 1;
  }
}

void CheckKeys(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) __builtin_trap();
  for (const char* key : keys)
    if (!object.contains(key)) __builtin_trap();
  if (!object["message"].is_string()) __builtin_trap();
}

nlohmann::json ParsedJson(const std::string& text) {
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded()) __builtin_trap();
  return object;
}

// The report of detect and set, and a device of a scan: the keys of a UPS found are there
// whether one was found or not.
void CheckDetectionKeys(const nlohmann::json& object) {
  CheckKeys(object,
            {"device", "dialect", "present_voltage", "offered", "selected", "outcome", "message"});
  if (!object["offered"].is_array()) __builtin_trap();
}

void CheckJson(const std::string& text) {
  const nlohmann::json report = ParsedJson(text);
  CheckDetectionKeys(report);
  CheckKeys(report, {"voltage", "message"});
}

void CheckPortsJson(const std::string& text) {
  const nlohmann::json report = ParsedJson(text);
  CheckKeys(report, {"files", "entries", "devices_listed", "unbound", "problems", "message"});
  if (!report["entries"].is_array() || !report["unbound"].is_array()) __builtin_trap();
}

void CheckScanJson(const std::string& text) {
  const nlohmann::json report = ParsedJson(text);
  CheckKeys(report, {"devices", "outcome", "message"});
  if (!report["devices"].is_array()) __builtin_trap();
  for (const nlohmann::json& device : report["devices"]) {
    CheckDetectionKeys(device);
    CheckKeys(device, {"description", "message"});
  }
}

std::vector<std::string> Split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += char(data[i]);
    }
  }
  return parts;
}

const Serial::TLineStatus OpenErrors[] = {
    Serial::OsFailure(ENOENT), Serial::OsFailure(ENXIO),
    Serial::OsFailure(EACCES), Serial::OsFailure(EBUSY),
    Serial::OsFailure(ENOTTY), Serial::OsFailure(EINVAL),
    Serial::OsFailure(EIO),    Serial::LineFailure(Serial::TLineError::OwnTerminal)};

// The parts of an input, one after the other and round again, for the many texts that sysfs,
// the bindings files and the device paths give the port commands. Each is cut to its first 64
// bytes: a listing shows a text many times over, and what is in it matters, not its length.
class TTexts {
public:
  explicit TTexts(const std::vector<std::string>& parts) : FParts(parts) {}
  std::string Next() { return FParts[FNext++ % FParts.size()].substr(0, 64); }

private:
  const std::vector<std::string>& FParts;
  std::size_t FNext = 0;
};

// A listing of ports as the commands read it: three serial devices (a USB one, a UART and one of
// the other kinds), an entry on each and one on no device, two devices that no entry opens and
// a problem of a bindings file, every text from the input.
TPortsListing Listing(TTexts& texts, std::uint8_t mode) {
  TPortsListing listing;
  listing.Files = {texts.Next(), texts.Next()};
  listing.Problems = {{texts.Next(), mode & 1 ? 7 : 0, texts.Next()}};
  listing.Devices.Listed = !(mode & 2);
  listing.Devices.Problem = texts.Next();

  Serial::TSerialDevice usb;
  usb.Kind = mode & 4 ? Serial::TDeviceKind::UsbAcm : Serial::TDeviceKind::UsbAdapter;
  usb.Usb = Serial::TUsbDetails{texts.Next(), texts.Next(), texts.Next(),    texts.Next(),
                                texts.Next(), texts.Next(), mode & 8 ? 1 : 0};
  Serial::TSerialDevice uart;
  uart.Kind = Serial::TDeviceKind::Uart;
  uart.Uart = Serial::TUartDetails{mode & 16 ? std::optional<int>(mode % 20) : std::nullopt,
                                   texts.Next(), mode & 32 ? std::optional<int>(4) : std::nullopt};
  Serial::TSerialDevice other;
  other.Kind = mode & 64 ? Serial::TDeviceKind::Bluetooth : Serial::TDeviceKind::Other;
  for (Serial::TSerialDevice* device : {&usb, &uart, &other}) {
    device->Name = texts.Next();
    device->Node = texts.Next();
    device->Subsystem = texts.Next();
    device->Driver = texts.Next();
    device->ById = texts.Next();
    if (mode & 128) device->SameIdentity = {texts.Next(), texts.Next()};
    device->NodeExists = true;
    listing.Devices.All.push_back(*device);
  }

  int port = 0;
  for (const Serial::TSerialDevice& device : listing.Devices.All) {
    ++port;
    const Serial::TResolvedPort binding{port, texts.Next(), Serial::TBindingSource(port % 4),
                                        texts.Next(), port - 1};
    listing.Entries.push_back({binding, true, texts.Next(), device.Name});
  }
  listing.Entries.push_back({{4, texts.Next(), Serial::TBindingSource::Default, {}, 0},
                             (mode & 1) != 0,
                             texts.Next(),
                             {}});
  listing.Unbound = {{listing.Devices.All[0].Name, mode & 1 ? 5 : 12, texts.Next()},
                     {listing.Devices.All[2].Name, 0, texts.Next()}};
  return listing;
}

// A scan's results on four devices, one of each outcome, every text from the input.
std::vector<TScanResult> ScanResults(TTexts& texts, const TQueryResult& reply,
                                     const Serial::TLineStatus& error) {
  std::vector<TScanResult> results;
  for (TScanOutcome outcome : {TScanOutcome::Found, TScanOutcome::NotFound, TScanOutcome::PortError,
                               TScanOutcome::Failed}) {
    const std::string device = texts.Next();
    results.push_back({device, texts.Next(), outcome, error, reply});
  }
  return results;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::string> parts = Split(data + 1, size - 1);
  parts.resize(std::max<std::size_t>(parts.size(), 3));
  const std::string& body = parts[0];
  const std::string& path = parts[1];
  const std::vector<std::string> args(parts.begin() + 2, parts.end());

  // What a UPS's reply gives, in the dialect chosen.
  TQueryResult reply;
  reply.Protocol = mode % 3;
  if (reply.Protocol == upSov) {
    reply.Offers = DecodeOffers(*RIComm, body.substr(0, 500).c_str());
  } else {
    reply.Voltage = DecodeVoltage(reply.Protocol,
                                  reinterpret_cast<const unsigned char*>(body.data()), body.size());
  }
  const TOfferedVoltages offered = OfferedVoltages(reply);

  for (const bool json : {false, true}) {
    TCapture capture(args[0]);
    TReport report(json, capture.Streams());
    report.SetDevice(path);
    report.Detected(path, reply, offered);
    TProgress progress(json ? TProgressStyle::None
                            : (mode & 8 ? TProgressStyle::Line : TProgressStyle::Plain),
                       capture.Streams());
    progress.Show("Opening " + path + " ...");
    if (!json) AskYes({"The UPS on " + path + " will change"}, body, capture.Streams());
    progress.Clear();
    TLines message{OpenFailure(path, OpenErrors[(mode >> 4) % std::size(OpenErrors)])};
    message.insert(message.end(), args.begin(), args.end());
    report.Finish(mode & 4 ? "found" : "port-error", mode & 4 ? ExitOk : ExitPortError, message);
    PrintError({path, body}, capture.Streams());
    capture.Close();
    CheckTerminalText(capture.Err());
    if (json) {
      CheckJson(capture.Out());
    } else {
      CheckTerminalText(capture.Out());
    }
  }

  // The port commands' reports, on texts from the input.
  TTexts texts(parts);
  const TPortsListing listing = Listing(texts, mode);
  const std::vector<TScanResult> results =
      ScanResults(texts, reply, OpenErrors[(mode >> 4) % std::size(OpenErrors)]);
  for (const bool json : {false, true}) {
    TCapture capture("");
    if (json) {
      PrintPortsJson(listing, capture.Streams());
    } else {
      PrintPortsText(listing, capture.Streams());
      PrintProblems(listing.Problems, capture.Streams());
    }
    capture.Close();
    CheckTerminalText(capture.Err());
    if (json) {
      CheckPortsJson(capture.Out());
    } else {
      CheckTerminalText(capture.Out());
    }
  }
  for (const bool json : {false, true}) {
    TCapture capture("");
    if (json) {
      PrintScanJson(results, mode & 4 ? "found" : "not-found", texts.Next(), capture.Streams());
    } else {
      PrintScanText(results, capture.Streams());
    }
    capture.Close();
    if (json) {
      CheckScanJson(capture.Out());
    } else {
      CheckTerminalText(capture.Out());
    }
  }

  // The parser's own messages, for any words: only parsed, no command is run.
  TCapture capture("");
  {
    TCliCommands commands(capture.Streams());
    AddAllCommands(commands);
    std::vector<std::string> words = {"ups-output-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::optional<int> ended = commands.Parse(int(words.size()), argv.data());
    capture.Close();
    CheckTerminalText(capture.Err());
    if (ended && *ended != ExitOk && !capture.Out().empty()) CheckJson(capture.Out());
  }
  Serial::UnbindPorts();
  return 0;
}
