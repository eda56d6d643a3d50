// How ups-output-cli ends on a signal: on every signal whose default action would end the
// process, the port is released as a close leaves it, the progress line cleared, a JSON report
// that was set to end with signals printed, and the exit status is 128 plus the signal's number.
#pragma once

#include <csignal>

// Installs the handler for every signal whose default action ends the process (those of
// Platform::EndingSignals, and the faults such as SIGSEGV),
// and ignores SIGPIPE so that a closed output is reported as a write error. A signal ignored
// from the start stays ignored. A fault the program itself raised goes on, once the port is
// released, to the handler that was there before (a sanitizer's report), if any. Call it before
// any port is opened.
void EndOnSignals();
