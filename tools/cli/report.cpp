#include "report.h"

#include "exchange.h"
#include "language.h"
#include "line_trace.h"
#include "safe_text.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char* ProgramPrefix = "ups-output-cli: ";

// What a signal handler must end on stderr: nothing, a progress line or an open question.
enum : int { OpenNone, OpenProgress, OpenQuestion };
volatile std::sig_atomic_t OpenLine = OpenNone;

// errno of the last flush that failed, for the message of FinishOutput.
int FlushError = 0;

// The report that a signal ending the program prints: its object's text before the message and
// after it (two strings in a row), or null when no report is to be printed.
std::atomic<const std::string*> InterruptedReport{nullptr};

// The message of a report ended by a signal, around the signal's number. Signals are held while
// a setting is on its way, so no setting has been sent when one ends a run. Only a JSON report
// is ended so, and it is English, as is its line on stderr.
constexpr const char* InterruptedBefore = "Ended by signal ";
constexpr const char* InterruptedAfter =
    " before the run was done: the port was released and no setting was sent.";

// The longest answer line read before the question counts as not answered.
constexpr std::size_t AnswerLimitBytes = 4096;

// Writes all of text on fd, with calls that are safe in a signal handler.
void WriteAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, text, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    size -= std::size_t(put);
  }
}

void WriteAll(int fd, const char* text) {
  WriteAll(fd, text, std::strlen(text));
}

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

// Reads one answer line from in into line, without its line end: from a descriptor byte by byte,
// so that nothing after the line is taken. False at the end of the input before any byte.
bool ReadAnswerLine(std::FILE* in, std::string& line) {
  const int fd = fileno(in);
  if (fd < 0) {
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, in)) return false;
    line = answer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }
  std::size_t taken = 0;
  while (taken < AnswerLimitBytes) {
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got == 1) {
      ++taken;
      if (c == '\n') return true;
      line += c;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      // A descriptor left non-blocking by whoever passed it on: wait for the answer all the same.
      pollfd entry{fd, POLLIN, 0};
      static_cast<void>(poll(&entry, 1, -1));
      continue;
    }
    break; // the end of the input, or an error: what came before it is the answer
  }
  if (taken >= AnswerLimitBytes) line.clear(); // no answer, only a flood of bytes
  return taken > 0;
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
      {"queries", queries},
  };
  FAfterMessage = DiagnosisLines(diagnosis);
  PrepareInterruption();
}

TReport::~TReport() {
  if (FEndsWithSignals && !FFinished) InterruptedReport.store(nullptr);
}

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
  nlohmann::json object = FObject;
  object["outcome"] = "interrupted";
  object["message"] = "";
  const std::string text = JsonText(object, 2) + "\n";
  // The top level's key, at its indent: the diagnosis has a message key of its own, further in,
  // and a quote inside a text is escaped.
  const std::string key = "\n  \"message\": \"\"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return;
  std::string* slot = FInterrupted[FInterruptedNext];
  slot[0] = text.substr(0, at + key.size() - 1);
  slot[1] = text.substr(at + key.size() - 1);
  InterruptedReport.store(slot);
  FInterruptedNext = 1 - FInterruptedNext;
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
  if (FEndsWithSignals) InterruptedReport.store(nullptr);
  FExitCode = exitCode;
  FObject["outcome"] = outcome;
  if (!message.empty()) FObject["message"] = JoinLines(message);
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

void EndReportAfterSignal(int signal) {
  const std::string* report = InterruptedReport.exchange(nullptr);
  if (!report) return;
  char number[12];
  std::size_t at = sizeof number;
  unsigned left = unsigned(signal);
  do {
    number[--at] = char('0' + left % 10);
    left /= 10;
  } while (left > 0 && at > 0);
  const char* shown = number + at;
  const std::size_t digits = sizeof number - at;
  WriteAll(STDOUT_FILENO, report[0].data(), report[0].size());
  WriteAll(STDOUT_FILENO, InterruptedBefore);
  WriteAll(STDOUT_FILENO, shown, digits);
  WriteAll(STDOUT_FILENO, InterruptedAfter);
  WriteAll(STDOUT_FILENO, report[1].data(), report[1].size());
  WriteAll(STDERR_FILENO, ProgramPrefix);
  WriteAll(STDERR_FILENO, InterruptedBefore);
  WriteAll(STDERR_FILENO, shown, digits);
  WriteAll(STDERR_FILENO, InterruptedAfter);
  WriteAll(STDERR_FILENO, "\n");
}

bool AskYes(const TLines& statement, const std::string& question, const TStreams& streams) {
  for (const std::string& line : statement)
    WriteLine(streams.Err, line);
  WriteLine(streams.Err, question + " ", "");
  std::fflush(streams.Err);
  OpenLine = OpenQuestion;
  std::string word;
  const bool read = ReadAnswerLine(streams.In, word);
  OpenLine = OpenNone;
  // A terminal shows what was typed there, the line end included.
  const int in = fileno(streams.In);
  if (!read || in < 0 || !isatty(in)) WriteLine(streams.Err, read ? word : "");
  std::fflush(streams.Err);
  if (!read) return false;
  while (!word.empty() && (word.back() == '\r' || word.back() == ' '))
    word.pop_back();
  for (char& c : word)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes";
}

int ReportCannotBeDelivered(const TStreams& streams) {
  PrintError({Language::Text("cannot write the report to standard output: it was closed when the "
                             "program started")},
             streams);
  return ExitWriteError;
}

int FinishOutput(int exitCode, const TStreams& streams) {
  // The parser writes some of its messages on std::cout.
  std::cout.flush();
  Flush(streams.Out);
  if (std::cout && !std::ferror(streams.Out)) return exitCode;
  PrintError({FlushError ? Language::Fill("cannot write the report to standard output: %s",
                                          {std::strerror(FlushError)})
                         : Language::Text("cannot write the report to standard output")},
             streams);
  return ExitWriteError;
}
