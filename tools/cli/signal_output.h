// What ups-output-cli writes when a signal ends it: the end of a progress line or of a question
// left open on stderr, and the JSON report of the run as it stood, with outcome "interrupted".
// The bytes are prepared beforehand, so that the signal handler only writes them, with calls
// that are safe there.
#pragma once

#include <string>

// What is left open on stderr, for a signal to end.
enum class TOpenLine { None, Progress, Question };

// Notes what is open on stderr now: a progress line shown in place, a question waiting for its
// answer, or nothing.
void MarkOpenLine(TOpenLine line);

// Ends the progress line or the question open on stderr (see MarkOpenLine): the progress line
// is cleared, the question's line ended. Only calls that are safe in a signal handler.
void EndOpenLineAfterSignal();

// The JSON report a signal prints when it ends the program, as two texts that go before and
// after its message. One is published at a time; setting the next while a signal handler may be
// reading the last never rewrites the one it reads.
class TInterruptedReport {
public:
  TInterruptedReport() = default;
  // Withdraws the report when it is the one published.
  ~TInterruptedReport() { Withdraw(); }
  TInterruptedReport(const TInterruptedReport&) = delete;
  TInterruptedReport& operator=(const TInterruptedReport&) = delete;

  // Publishes the report as before, the message, then after: before ends inside the message's
  // quotes, after begins there. The message names the signal and says that the port was
  // released and no setting was sent.
  void Publish(std::string before, std::string after);
  // From now on no report is printed on a signal, unless one is published again.
  void Withdraw();

private:
  std::string FParts[2][2];
  int FNext = 0;
  bool FPublished = false;
};

// From now on no report is printed on a signal, whichever was published: for a child process,
// whose parent's report is not its own to print. Only calls that are safe after fork.
void ForgetInterruptedReport();

// When a report is published (TInterruptedReport::Publish), prints it on stdout with a message
// naming signal, and that message as a runtime message on stderr; otherwise does nothing. Only
// calls that are safe in a signal handler.
void EndReportAfterSignal(int signal);
