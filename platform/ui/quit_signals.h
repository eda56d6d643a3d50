// Ending the program on SIGINT, SIGTERM and SIGHUP the way the user ends it: through the main
// window's own close, so that its close handler runs and the port is released.
#pragma once

#include <memory>

namespace Gui {

// While an instance lives, SIGINT, SIGTERM and SIGHUP no longer end the process at once. The
// signal is only noted where it arrives; the event loop then dismisses any message box that is
// open, and every one shown after it until the instance ends (see SetMessageBoxesDismissed), and
// closes the main window as its close box does, which ends Run(). A close held because a handler
// waits comes once that handler has ended, its boxes dismissed. Later signals are noted no
// further. The signal dispositions found at construction come back at destruction.
// Needs the application set up (TApplication::Initialize); one instance at a time. Should the
// pipe the signals are noted in not be made, the dispositions are left as they are.
class TQuitOnSignals {
public:
  TQuitOnSignals();
  ~TQuitOnSignals();
  TQuitOnSignals(const TQuitOnSignals&) = delete;
  TQuitOnSignals& operator=(const TQuitOnSignals&) = delete;

  // The first signal that closed the window, 0 while none has.
  int Signal() const;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

} // namespace Gui
