// The window program from its options to its exit code. main only wires these together, and a
// test can run the same start-up.
#pragma once

#include "command_line.h"

#include <optional>

// What ends the program before any window is made, with its exit code: --help or --version
// (printed on stdout; 0), a bad option (one line on stderr; 2), no display to show the window
// on (one line on stderr pointing to ups-output-cli; 1). Nothing when the window is to run.
// Needs no display and does not touch Qt's application object.
std::optional<int> StopBeforeWindow(const TCommandLine& options);

// Sets up the application titled "Orvanteq" with its icon, reads the bindings files and binds
// the ports given (see LoadPortBindings), creates the main form and runs it until the window
// closes. Gives 0 then, or 128 + N when signal N
// (SIGINT, SIGTERM or SIGHUP) closed the window through its normal close. An error that
// escapes the start-up or the event loop is shown with the error report.
int RunWindow(const TCommandLine& options);
