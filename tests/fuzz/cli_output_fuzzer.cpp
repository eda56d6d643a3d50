// Feeds arbitrary reply bodies, paths and arguments to everything ups-output-cli prints: the
// report as text and as JSON, the progress line, runtime messages, the question before a
// setting, the reasons a port would not open and the parser's usage errors. The text must hold
// nothing a terminal would obey and the JSON must parse.
#include "commands.h"
#include "detect_command.h"
#include "frames.h"
#include "offers.h"
#include "open_failure.h"
#include "port_bindings.h"
#include "report.h"
#include "ricomm.h"
#include "serial_port.h"
#include "set_command.h"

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

void CheckJson(const std::string& text) {
  const auto report = nlohmann::json::parse(text, nullptr, false);
  if (report.is_discarded() || !report.is_object()) __builtin_trap();
  for (const char* key : {"device", "dialect", "present_voltage", "offered", "selected", "voltage",
                          "outcome", "message"})
    if (!report.contains(key)) __builtin_trap();
  if (!report["message"].is_string() || !report["offered"].is_array()) __builtin_trap();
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

constexpr int OpenErrors[] = {ENOENT, ENXIO,  EACCES, EBUSY,
                              ENOTTY, EINVAL, EIO,    Serial::ErrorOwnTerminal};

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

  // The parser's own messages, for any words: only parsed, no command is run.
  TCapture capture("");
  {
    TCliCommands commands(capture.Streams());
    AddDetectCommand(commands);
    AddSetCommand(commands);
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
