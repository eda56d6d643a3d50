#include "signal_output.h"

#include "files.h"
#include "report.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t OpenLine = int(TOpenLine::None);

// The report that a signal ending the program prints: its text before the message and after it
// (two strings in a row), or null when no report is to be printed.
std::atomic<const std::string*> Published{nullptr};

// The message of a report ended by a signal, around the signal's number. Signals are held while
// a setting is on its way, so no setting has been sent when one ends a run. Only a JSON report
// is ended so, and it is English, as is its line on stderr.
constexpr const char* InterruptedBefore = "Ended by signal ";
constexpr const char* InterruptedAfter =
    " before the run was done: the port was released and no setting was sent.";

// Writes text on fd. What cannot be written is lost: the program ends right after.
void Write(int fd, std::string_view text) {
  static_cast<void>(Platform::WriteAll(fd, text));
}

} // namespace

void MarkOpenLine(TOpenLine line) {
  OpenLine = int(line);
}

void EndOpenLineAfterSignal() {
  if (OpenLine == int(TOpenLine::Progress)) {
    Write(STDERR_FILENO, "\r\033[K");
  } else if (OpenLine == int(TOpenLine::Question)) {
    Write(STDERR_FILENO, "\n");
  }
  OpenLine = int(TOpenLine::None);
}

void TInterruptedReport::Publish(std::string before, std::string after) {
  std::string* slot = FParts[FNext];
  slot[0] = std::move(before);
  slot[1] = std::move(after);
  Published.store(slot);
  FPublished = true;
  FNext = 1 - FNext;
}

void TInterruptedReport::Withdraw() {
  if (!FPublished) return;
  const std::string* mine[] = {FParts[0], FParts[1]};
  for (const std::string* parts : mine) {
    const std::string* expected = parts;
    Published.compare_exchange_strong(expected, nullptr);
  }
  FPublished = false;
}

void ForgetInterruptedReport() {
  Published.store(nullptr);
}

void EndReportAfterSignal(int signal) {
  const std::string* report = Published.exchange(nullptr);
  if (!report) return;
  char number[12];
  std::size_t at = sizeof number;
  unsigned left = unsigned(signal);
  do {
    number[--at] = char('0' + left % 10);
    left /= 10;
  } while (left > 0 && at > 0);
  const std::string_view shown(number + at, sizeof number - at);
  Write(STDOUT_FILENO, report[0]);
  Write(STDOUT_FILENO, InterruptedBefore);
  Write(STDOUT_FILENO, shown);
  Write(STDOUT_FILENO, InterruptedAfter);
  Write(STDOUT_FILENO, report[1]);
  Write(STDERR_FILENO, ProgramPrefix);
  Write(STDERR_FILENO, InterruptedBefore);
  Write(STDERR_FILENO, shown);
  Write(STDERR_FILENO, InterruptedAfter);
  Write(STDERR_FILENO, "\n");
}
