// Signals held back while a step runs that must not be cut short: a file being replaced, a
// setting on its way to the UPS. A signal that comes meanwhile is delivered once the step is
// over.
#pragma once

#include <csignal>

namespace Platform {

// The signals whose default action ends the process and that another process, a terminal, a
// timer or a resource limit may send at any moment: SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGTRAP and
// every real-time signal. The faults a program raises itself (SIGSEGV, SIGBUS, ...) are not
// among them: they cannot be held.
sigset_t EndingSignals();

// While an object lives, the calling thread holds EndingSignals(); those that came meanwhile
// are delivered when it goes, in the mask it found.
class THeldSignals {
public:
  THeldSignals();
  ~THeldSignals();
  THeldSignals(const THeldSignals&) = delete;
  THeldSignals& operator=(const THeldSignals&) = delete;

private:
  sigset_t FPrevious{};
};

} // namespace Platform
