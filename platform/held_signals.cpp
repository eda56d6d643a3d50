#include "held_signals.h"

#include <initializer_list>
#include <pthread.h>

namespace Platform {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                     SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGTRAP})
    sigaddset(&set, signal);
  // Their numbers are known only at run time; each ends the process by default too.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    sigaddset(&set, signal);
  return set;
}

THeldSignals::THeldSignals() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &FPrevious);
}

THeldSignals::~THeldSignals() {
  pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

} // namespace Platform
