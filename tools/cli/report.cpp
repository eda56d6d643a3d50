#include "report.h"

#include "exchange.h"
#include "language.h"
#include "line_trace.h"
#include "safe_text.h"
#include "word_lists.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// errno of the last flush that failed, for the message of FinishOutput.
int FlushError = 0;

void Flush(std::FILE* to) {
  if (std::fflush(to) != 0) FlushError = errno;
}

void WriteLines(std::FILE* to, const TLines& lines, const char* prefix = "") {
  for (std::size_t i = 0; i < lines.size(); ++i)
    PrintLine(to, (i == 0 ? prefix : "") + lines[i]);
  Flush(to);
}

nlohmann::json QueryJson(const TQueryTrace& query) {
  return {{"pass", query.Pass},
          {"dialect", query.Protocol >= 0 ? nlohmann::json(ProtocolName(query.Protocol))
                                          : nlohmann::json(nullptr)},
          {"sent", HexBytes(query.Sent)},
          {"reply", HexBytes(query.Reply)},
          {"late", HexBytes(query.Late)},
          {"reply_more", query.ReplyMore},
          {"late_more", query.LateMore}};
}

// The lines of a message as one line: each ended by a full stop where it has no ending of its own,
// a blank between them.
std::string OneLine(const TLines& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    joined += (joined.empty() ? "" : " ") + line;
    if (std::strchr(".!?:", line.back()) == nullptr) joined += '.';
  }
  return joined;
}

} // namespace

void PrintLine(std::FILE* to, const std::string& line, const char* end) {
  std::fputs(Platform::TerminalText(line).c_str(), to);
  std::fputs(end, to);
}

void PrintLines(std::FILE* to, const TLines& lines) {
  WriteLines(to, lines);
}

void PrintError(const TLines& message, const TStreams& streams) {
  WriteLines(streams.Err, message, ProgramPrefix);
}

void PrintJson(std::FILE* to, const nlohmann::json& object) {
  std::fputs(JsonText(object, 2).c_str(), to);
  std::fputs("\n", to);
  Flush(to);
}

TDetectionText DetectionText(const TQueryResult& reply, const TOfferedVoltages& offered) {
  // Translators: %s is the name of the UPS's dialect: SOV, PAR or HEX.
  TDetectionText text{Language::Fill("%s dialect", {ProtocolName(reply.Protocol)}),
                      reply.Voltage ? std::to_string(*reply.Voltage) + " V" : std::string(),
                      // Translators: in place of the offered voltages, when the UPS offers none.
                      offered.Entries.empty() ? Language::Text("none") : ""};
  for (std::size_t i = 0; i < offered.Entries.size(); ++i) {
    if (i > 0) text.Offered += " ";
    text.Offered +=
        int(i) == offered.Selected ? "[" + offered.Entries[i] + "]" : offered.Entries[i];
  }
  return text;
}

nlohmann::json DetectionJson(const TQueryResult& reply, const TOfferedVoltages& offered) {
  return {
      {"dialect", ProtocolName(reply.Protocol)},
      {"present_voltage", reply.Voltage ? nlohmann::json(*reply.Voltage) : nlohmann::json(nullptr)},
      {"offered", offered.Entries},
      {"selected", offered.Selected >= 0 ? nlohmann::json(offered.Entries[offered.Selected])
                                         : nlohmann::json(nullptr)}};
}

nlohmann::json NoDetectionJson() {
  return {{"dialect", nullptr},
          {"present_voltage", nullptr},
          {"offered", nlohmann::json::array()},
          {"selected", nullptr}};
}

TReport::TReport(bool json, const TStreams& streams) : FJson(json), FStreams(streams) {
  FObject["device"] = nullptr;
  FObject.update(NoDetectionJson());
  FObject["voltage"] = nullptr;
  FObject["outcome"] = "";
  FObject["message"] = "";
  FObject["diagnosis"] = nullptr;
}

void TReport::Diagnosed(const TDiagnosis& diagnosis) {
  nlohmann::json queries = nlohmann::json::array();
  for (const TQueryTrace& query : diagnosis.Queries)
    queries.push_back(QueryJson(query));
  const bool aboutOne =
      diagnosis.Query >= 0 && std::size_t(diagnosis.Query) < diagnosis.Queries.size();
  FObject["diagnosis"] = {
      {"kind", DiagnosisKindName(diagnosis.Kind)},
      {"message", diagnosis.Message},
      {"bytes_received", diagnosis.BytesReceived},
      {"evidence", HexBytes(diagnosis.Evidence)},
      {"query", aboutOne ? QueryJson(diagnosis.Queries[std::size_t(diagnosis.Query)])
                         : nlohmann::json(nullptr)},
      {"before", HexBytes(diagnosis.Before)},
      {"before_more", diagnosis.BeforeMore},
      {"queries", queries},
  };
  FAfterMessage = DiagnosisLines(diagnosis);
  PrepareInterruption();
}

TReport::~TReport() = default;

void TReport::SetDevice(const std::string& path) {
  FObject["device"] = path;
  PrepareInterruption();
}

void TReport::SetVoltage(long long volts) {
  FObject["voltage"] = volts;
  PrepareInterruption();
}

void TReport::EndWithSignals() {
  if (!FJson || FFinished) return;
  FEndsWithSignals = true;
  PrepareInterruption();
}

void TReport::PrepareInterruption() {
  if (!FEndsWithSignals || FFinished) return;
  PublishInterruption(FInterrupted, FObject);
}

void PublishInterruption(TInterruptedReport& interrupted, nlohmann::json object) {
  object["outcome"] = "interrupted";
  // The object's text as PrintJson writes it, laid out here key by key so that the message's
  // place is known: a signal writes its message there.
  std::string before = "{\n", after = "\"";
  bool pastMessage = false;
  for (const auto& [key, value] : object.items()) {
    if (key == "message") {
      before += "  \"message\": \"";
      pastMessage = true;
      continue;
    }
    // A nested value goes one level further in; a line break within it is always between its
    // parts, as JSON text escapes one within a string.
    std::string entry = "  " + JsonText(key, 2) + ": ";
    for (const char c : JsonText(value, 2))
      entry += c == '\n' ? std::string("\n  ") : std::string(1, c);
    if (pastMessage) {
      after += ",\n" + entry;
    } else {
      before += entry + ",\n";
    }
  }
  after += "\n}\n";
  interrupted.Publish(std::move(before), std::move(after));
}

void TReport::Detected(const std::string& device, const TQueryResult& reply,
                       const TOfferedVoltages& offered) {
  FObject.update(DetectionJson(reply, offered));
  const TDetectionText text = DetectionText(reply, offered);
  // Translators: %s are the device path, then its dialect ("SOV dialect").
  const std::string found = Language::Fill("UPS found on %s: %s", {device, text.Dialect});
  FObject["message"] = found;
  PrepareInterruption();
  if (FJson) return;
  TLines lines{found};
  if (!text.Voltage.empty())
    // Translators: %s is the voltage with its unit, "230 V".
    lines.push_back(Language::Fill("Present output voltage: %s", {text.Voltage}));
  // Translators: %s are the voltages a blank apart, the present one in brackets: "220 [230] 240".
  lines.push_back(Language::Fill("Offered voltages: %s", {text.Offered}));
  WriteLines(FStreams.Out, lines);
}

int TReport::Finish(const char* outcome, int exitCode, const TLines& message) {
  if (FFinished) return FExitCode;
  FFinished = true;
  FInterrupted.Withdraw();
  FExitCode = exitCode;
  FObject["outcome"] = outcome;
  if (!message.empty()) FObject["message"] = Joined(message, "\n");
  if (FJson) {
    PrintJson(FStreams.Out, FObject);
    // A script that only tests the exit code still tells its user why.
    if (exitCode != ExitOk && !message.empty())
      WriteLines(FStreams.Err, {OneLine(message)}, ProgramPrefix);
  } else if (!message.empty()) {
    if (exitCode == ExitOk) {
      WriteLines(FStreams.Out, message);
    } else {
      WriteLines(FStreams.Err, message, ProgramPrefix);
    }
  }
  if (!FJson) WriteLines(FStreams.Err, FAfterMessage);
  if (FOutcomeMustBeTold && !message.empty() &&
      (FStreams.OutClosedAtStart || std::ferror(FStreams.Out))) {
    // A message with another exit code went to Err already.
    if (exitCode == ExitOk) WriteLines(FStreams.Err, {OneLine(message)}, ProgramPrefix);
    FOutcomeToldOnErr = true;
  }
  return exitCode;
}

int ReportCannotBeDelivered(const TStreams& streams) {
  PrintError({Language::Text("cannot write the report to standard output: it was closed when the "
                             "program started")},
             streams);
  return ExitWriteError;
}

int FinishOutput(int exitCode, const TStreams& streams, bool outcomeTold) {
  // The parser writes some of its messages on std::cout.
  std::cout.flush();
  Flush(streams.Out);
  if (std::cout && !std::ferror(streams.Out)) return exitCode;
  PrintError({FlushError ? Language::Fill("cannot write the report to standard output: %s",
                                          {std::strerror(FlushError)})
                         : Language::Text("cannot write the report to standard output")},
             streams);
  return outcomeTold ? exitCode : ExitWriteError;
}
