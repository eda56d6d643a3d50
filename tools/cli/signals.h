// How ups-output-cli ends on SIGINT, SIGTERM and SIGHUP: the port released as a close leaves it,
// the progress line cleared, exit status 128 plus the signal's number.
#pragma once

#include <csignal>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP, and ignores SIGPIPE so that a closed
// output is reported as a write error. Call it before any port is opened.
void EndOnSignals();

// While an object lives, SIGINT, SIGTERM and SIGHUP wait: a setting on its way to the UPS is
// seen through and reported before the program ends on them.
class THeldSignals {
public:
  THeldSignals();
  ~THeldSignals();
  THeldSignals(const THeldSignals&) = delete;
  THeldSignals& operator=(const THeldSignals&) = delete;

private:
  sigset_t FPrevious;
};
