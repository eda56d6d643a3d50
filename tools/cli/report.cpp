#include "report.h"

#include "exchange.h"
#include "line_trace.h"
#include "safe_text.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

const char* const ExitCodesHelp =
    "Exit codes:\n"
    "  0  UPS found (detect; scan: on some device); setting accepted, or the UPS already at\n"
    "     that voltage (set)\n"
    "  1  the UPS refused the setting; the binding could not be saved (bind, unbind)\n"
    "  2  usage error, or a voltage that is not a number, out of range or not offered; a line\n"
    "     of a bindings file that cannot be read (ports, and any --port COMn)\n"
    "  3  no UPS found (scan: on any device), or no answer to the setting\n"
    "  4  the port cannot be opened (scan: no device could be)\n"
    "  5  the question before sending was answered no: nothing was sent\n"
    "  6  the report could not be written to standard output\n"
    "  7  an unexpected error inside the program\n"
    "  128+N  ended by signal N (the port is released first)\n";

namespace {

constexpr const char* ProgramPrefix = "ups-output-cli: ";

// What a signal handler must end on stderr: nothing, a progress line or an open question.
enum : int { OpenNone, OpenProgress, OpenQuestion };
volatile std::sig_atomic_t OpenLine = OpenNone;

// errno of the last flush that failed, for the message of FinishOutput.
int FlushError = 0;

void Flush(std::FILE* to) {
  if (std::fflush(to) != 0) FlushError = errno;
}

// The one place where text meets the terminal.
void WriteLine(std::FILE* to, const std::string& line, const char* end = "\n") {
  std::fputs(Platform::TerminalText(line).c_str(), to);
  std::fputs(end, to);
}

void WriteLines(std::FILE* to, const TLines& lines, const char* prefix = "") {
  for (std::size_t i = 0; i < lines.size(); ++i)
    WriteLine(to, (i == 0 ? prefix : "") + lines[i]);
  Flush(to);
}

// Bytes for the terminal: hex, then the printable form between bars, as a trace shows them.
std::string BytesLine(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) return "nothing";
  return HexBytes(bytes) + "  |" + PrintableBytes(bytes.data(), bytes.size()) + "|";
}

nlohmann::json QueryJson(const TQueryTrace& query) {
  return {{"pass", query.Pass},
          {"dialect", query.Protocol >= 0 ? nlohmann::json(ProtocolName(query.Protocol))
                                          : nlohmann::json(nullptr)},
          {"sent", HexBytes(query.Sent)},
          {"reply", HexBytes(query.Reply)},
          {"late", HexBytes(query.Late)}};
}

std::string JoinLines(const TLines& lines) {
  std::string joined;
  for (const std::string& line : lines)
    joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

} // namespace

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
  TDetectionText text{std::string(ProtocolName(reply.Protocol)) + " dialect",
                      reply.Voltage ? std::to_string(*reply.Voltage) + " V" : std::string(),
                      offered.Entries.empty() ? "none" : ""};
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
      {"queries", queries},
  };
  FAfterMessage = {"Diagnosis (" + std::string(DiagnosisKindName(diagnosis.Kind)) +
                   "): " + diagnosis.Message};
  if (aboutOne) {
    const TQueryTrace& query = diagnosis.Queries[std::size_t(diagnosis.Query)];
    std::vector<unsigned char> back = query.Reply;
    back.insert(back.end(), query.Late.begin(), query.Late.end());
    FAfterMessage.push_back("  sent:      " + BytesLine(query.Sent));
    FAfterMessage.push_back("  came back: " + BytesLine(back));
  }
}

TReport::~TReport() = default;

void TReport::Detected(const std::string& device, const TQueryResult& reply,
                       const TOfferedVoltages& offered) {
  FObject.update(DetectionJson(reply, offered));
  const TDetectionText text = DetectionText(reply, offered);
  const std::string found = "UPS found on " + device + ": " + text.Dialect;
  FObject["message"] = found;
  if (FJson) return;
  TLines lines{found};
  if (!text.Voltage.empty()) lines.push_back("Present output voltage: " + text.Voltage);
  lines.push_back("Offered voltages: " + text.Offered);
  WriteLines(FStreams.Out, lines);
}

int TReport::Finish(const char* outcome, int exitCode, const TLines& message) {
  if (FFinished) return FExitCode;
  FFinished = true;
  FExitCode = exitCode;
  FObject["outcome"] = outcome;
  if (!message.empty()) FObject["message"] = JoinLines(message);
  if (FJson) {
    PrintJson(FStreams.Out, FObject);
  } else if (!message.empty()) {
    if (exitCode == ExitOk) {
      WriteLines(FStreams.Out, message);
    } else {
      WriteLines(FStreams.Err, message, ProgramPrefix);
    }
  }
  if (!FJson) WriteLines(FStreams.Err, FAfterMessage);
  return exitCode;
}

TProgressStyle ProgressStyleFor(bool json, const TStreams& streams) {
  if (json || !isatty(fileno(streams.Err))) return TProgressStyle::None;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return TProgressStyle::Plain;
  return TProgressStyle::Line;
}

TProgress::TProgress(TProgressStyle style, const TStreams& streams)
    : FStyle(style), FStreams(streams) {}

void TProgress::Show(const std::string& text) {
  switch (FStyle) {
  case TProgressStyle::None:
    return;
  case TProgressStyle::Plain:
    WriteLine(FStreams.Err, text);
    break;
  case TProgressStyle::Line:
    std::fputs("\r\033[K", FStreams.Err);
    WriteLine(FStreams.Err, text, "");
    FShown = true;
    OpenLine = OpenProgress;
    break;
  }
  std::fflush(FStreams.Err);
}

void TProgress::Clear() {
  if (!FShown) return;
  std::fputs("\r\033[K", FStreams.Err);
  std::fflush(FStreams.Err);
  FShown = false;
  OpenLine = OpenNone;
}

void EndOpenLineAfterSignal() {
  if (OpenLine == OpenProgress) {
    [[maybe_unused]] auto written = write(STDERR_FILENO, "\r\033[K", 4);
  } else if (OpenLine == OpenQuestion) {
    [[maybe_unused]] auto written = write(STDERR_FILENO, "\n", 1);
  }
  OpenLine = OpenNone;
}

bool AskYes(const TLines& statement, const std::string& question, const TStreams& streams) {
  for (const std::string& line : statement)
    WriteLine(streams.Err, line);
  WriteLine(streams.Err, question + " ", "");
  std::fflush(streams.Err);
  OpenLine = OpenQuestion;
  char answer[64] = {};
  const bool read = std::fgets(answer, sizeof answer, streams.In) != nullptr;
  OpenLine = OpenNone;
  if (!read) {
    WriteLine(streams.Err, "");
    return false;
  }
  std::string word(answer);
  while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' '))
    word.pop_back();
  for (char& c : word)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

int FinishOutput(int exitCode, const TStreams& streams) {
  // The parser writes some of its messages on std::cout.
  std::cout.flush();
  Flush(streams.Out);
  if (std::cout && !std::ferror(streams.Out)) return exitCode;
  PrintError({std::string("cannot write the report to standard output") +
              (FlushError ? std::string(": ") + std::strerror(FlushError) : std::string())},
             streams);
  return ExitWriteError;
}
