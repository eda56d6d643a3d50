#include "signals.h"

#include "held_signals.h"
#include "serial_port.h"
#include "signal_output.h"

#include <iterator>
#include <unistd.h>

namespace {

// The signals that the program's own faults raise; they end it as well, but cannot be held.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// The actions found for the fault signals, to pass a real fault on to.
struct sigaction FaultPrevious[std::size(FaultSignals)] = {};

// Those of FaultSignals that a fault raises again when the handler returns, as the instruction
// that raised it runs again.
bool RaisedAgainOnReturn(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

void EndOnSignal(int signal, siginfo_t* info, void*) {
  Serial::ReleaseOpenPorts();
  EndOpenLineAfterSignal();
  // A fault the program raised itself (not one sent with kill) goes to the handler that was
  // there before, a sanitizer's that reports it: put back, it sees the fault once the
  // instruction runs again.
  if (info && info->si_code > 0 && RaisedAgainOnReturn(signal)) {
    for (std::size_t i = 0; i < std::size(FaultSignals); ++i) {
      const struct sigaction& previous = FaultPrevious[i];
      if (FaultSignals[i] != signal || previous.sa_handler == SIG_DFL ||
          previous.sa_handler == SIG_IGN)
        continue;
      sigaction(signal, &previous, nullptr);
      return;
    }
  }
  EndReportAfterSignal(signal);
  _exit(128 + signal);
}

// Installs action for signal, unless it was ignored from the start (nohup, a background job);
// gives the action found.
struct sigaction Install(int signal, const struct sigaction& action) {
  struct sigaction previous {};
  sigaction(signal, &action, &previous);
  if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
  return previous;
}

} // namespace

void EndOnSignals() {
  struct sigaction action {};
  action.sa_sigaction = EndOnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // While one of them is handled the others wait, so the port is released once.
  action.sa_mask = Platform::EndingSignals();
  // The signals a step holds are the ones sent: each ends the program the same way.
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&action.sa_mask, signal) == 1) Install(signal, action);
  for (std::size_t i = 0; i < std::size(FaultSignals); ++i)
    FaultPrevious[i] = Install(FaultSignals[i], action);
  // A closed pipe then shows as a failed write, reported like any other. Ignoring a valid
  // signal cannot fail.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}
