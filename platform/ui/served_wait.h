// Long waits of a handler that leave the windows alive: the work runs on a worker thread while
// the user-interface thread goes on serving the window system, so the windows repaint and
// answer the window manager's liveness pings, yet nothing the user does reaches them.
#pragma once

#include <functional>

class QWidget;

namespace Gui {

// Runs work on the worker thread and returns once it has finished; what work throws is thrown
// again here. Meanwhile this thread serves every event as it arrives (there is no polling
// interval): windows repaint and answer the window manager's pings, while mouse, wheel and key
// input to every window is discarded, never replayed afterwards. The busy pointer shows over
// every window until the wait ends, however it ends. A form asked to close during the wait, by
// the window manager or by the platform's Quit key (Ctrl+Q), stays open until the handler
// running ends (see THandlerScope), and then closes as usual.
//
// The worker is one thread for the life of the process: work must not touch Qt, and whatever
// it does touch is left alone by this thread until the call returns, so it is used by one
// thread at a time, and what only such work touches is only ever touched by the worker.
// For the user-interface thread only; a call while another one waits throws Gui::Exception.
void RunWhileServing(const std::function<void()>& work);

// True while RunWhileServing waits.
bool Serving();

// Marks a handler as running while it lives; scopes may nest. A close held by RunWhileServing
// or HoldClose is carried out when the outermost scope ends, or at the end of the wait when none
// is open. Guard opens one around every handler, and starts no handler while one is open.
class THandlerScope {
public:
  THandlerScope();
  ~THandlerScope();
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;
};

// True while a THandlerScope lives: a handler runs, waits in RunWhileServing or waits for the
// answer to a box it showed.
bool HandlerRunning();

// Holds the close of the top-level window while a handler runs: the window stays open and is
// closed when the outermost THandlerScope ends. False, and nothing held, when no handler runs.
bool HoldClose(QWidget* window);

} // namespace Gui
