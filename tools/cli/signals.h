// How ups-output-cli ends on a signal: on every signal whose default action would end the
// process, the port is released as a close leaves it, the progress line cleared, a JSON report
// that was set to end with signals printed, and the exit status is 128 plus the signal's number.
#pragma once

#include <csignal>

// Installs the handler for every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, the faults such as SIGSEGV, ...),
// and ignores SIGPIPE so that a closed output is reported as a write error. A signal ignored
// from the start stays ignored. A fault the program itself raised goes on, once the port is
// released, to the handler that was there before (a sanitizer's report), if any. Call it before
// any port is opened.
void EndOnSignals();

// While an object lives, the signals sent to the program wait (the faults it raises itself
// cannot): a setting on its way to the UPS is seen through and reported before the program
// ends on them.
class THeldSignals {
public:
  THeldSignals();
  ~THeldSignals();
  THeldSignals(const THeldSignals&) = delete;
  THeldSignals& operator=(const THeldSignals&) = delete;

private:
  sigset_t FPrevious;
};
