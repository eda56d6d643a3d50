#include "signals.h"

#include "report.h"
#include "serial_port.h"

#include <unistd.h>

namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void EndOnSignal(int signal) {
  Serial::ReleaseOpenPorts();
  EndOpenLineAfterSignal();
  _exit(128 + signal);
}

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : EndingSignals)
    sigaddset(&set, signal);
  return set;
}

} // namespace

void EndOnSignals() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  // While one of them is handled the others wait, so the port is released once.
  action.sa_mask = EndingSet();
  for (int signal : EndingSignals) {
    struct sigaction previous {};
    sigaction(signal, &action, &previous);
    // A signal ignored from the start (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
  }
  // A closed pipe then shows as a failed write, reported like any other. Ignoring a valid
  // signal cannot fail.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

THeldSignals::THeldSignals() {
  const sigset_t set = EndingSet();
  sigprocmask(SIG_BLOCK, &set, &FPrevious);
}

THeldSignals::~THeldSignals() {
  sigprocmask(SIG_SETMASK, &FPrevious, nullptr);
}
