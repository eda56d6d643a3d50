// What a signal that ends ups-output-cli writes: the JSON report as it stood, laid out as the
// report itself would print it, with the signal's message in its place; once, and only while the
// report is set to end so and not finished.
#include "report.h"
#include "safe_text.h"
#include "signal_output.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// What call writes on the process's stdout and stderr descriptors, which are put back after.
struct TWritten {
  std::string Out;
  std::string Err;
};

std::string Captured(int fd, const std::function<void()>& call, std::string& other, int otherFd) {
  std::FILE* file = std::tmpfile();
  std::FILE* otherFile = std::tmpfile();
  const int saved = dup(fd), otherSaved = dup(otherFd);
  dup2(fileno(file), fd);
  dup2(fileno(otherFile), otherFd);
  call();
  dup2(saved, fd);
  dup2(otherSaved, otherFd);
  close(saved);
  close(otherSaved);
  const auto read = [](std::FILE* from) {
    std::string text;
    std::rewind(from);
    for (int c; (c = std::fgetc(from)) != EOF;)
      text += char(c);
    std::fclose(from);
    return text;
  };
  other = read(otherFile);
  return read(file);
}

TWritten WrittenBy(const std::function<void()>& call) {
  TWritten written;
  written.Out = Captured(STDOUT_FILENO, call, written.Err, STDERR_FILENO);
  return written;
}

const std::string Message = "Ended by signal 15 before the run was done: the port was released "
                            "and no setting was sent.";

// A report's streams that nothing reads: the report itself prints only when finished.
TStreams Quiet() {
  static std::FILE* const Null = std::fopen("/dev/null", "w");
  return {stdin, Null, Null, false};
}

TEST(SignalOutput, TheInterruptedReportIsLaidOutAsTheReportPrintsItself) {
  TReport report(true, Quiet());
  // Nested values (the diagnosis, lists), and texts that JSON escapes or replaces.
  report.SetDevice("/dev/tty\"USB0\"\n\xff\xc3\xa9");
  TDiagnosis diagnosis;
  diagnosis.Message = "message: \"\"";
  diagnosis.Queries = {{1, 2, {0x7E, 0x30}, {}, {0x0D}}, {2, -1, {}, {1}, {}}};
  diagnosis.Query = 0;
  report.Diagnosed(diagnosis);
  report.SetVoltage(230);
  report.EndWithSignals();

  const TWritten written = WrittenBy([] { EndReportAfterSignal(SIGTERM); });
  nlohmann::json expected = report.Object();
  expected["outcome"] = "interrupted";
  expected["message"] = Message;
  EXPECT_EQ(written.Out, JsonText(expected, 2) + "\n");
  EXPECT_EQ(written.Err, "ups-output-cli: " + Message + "\n");

  EXPECT_EQ(WrittenBy([] { EndReportAfterSignal(SIGTERM); }).Out, "")
      << "a second signal printed the report again";
}

TEST(SignalOutput, OnlyAReportSetToEndSoAndNotFinishedIsPrinted) {
  {
    TReport text(false, Quiet());
    text.EndWithSignals();
    EXPECT_EQ(WrittenBy([] { EndReportAfterSignal(SIGINT); }).Out, "") << "a text report";
  }
  {
    TReport notSet(true, Quiet());
    notSet.SetDevice("/dev/ttyS0");
    EXPECT_EQ(WrittenBy([] { EndReportAfterSignal(SIGINT); }).Out, "") << "a report not set";
  }
  {
    TReport finished(true, Quiet());
    finished.EndWithSignals();
    finished.Finish("found", ExitOk);
    EXPECT_EQ(WrittenBy([] { EndReportAfterSignal(SIGINT); }).Out, "") << "a finished report";
  }
  {
    TReport gone(true, Quiet());
    gone.EndWithSignals();
  }
  EXPECT_EQ(WrittenBy([] { EndReportAfterSignal(SIGINT); }).Out, "") << "a report gone";
  // The report changed since it was set to end so is printed as it is now.
  TReport report(true, Quiet());
  report.EndWithSignals();
  report.SetDevice("/dev/ttyS1");
  const std::string out = WrittenBy([] { EndReportAfterSignal(SIGINT); }).Out;
  EXPECT_EQ(nlohmann::json::parse(out)["device"], "/dev/ttyS1") << out;
}

} // namespace
