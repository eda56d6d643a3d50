#include "quit_signals.h"

#include "forms.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Gui {
namespace {

constexpr int QuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int QuitSignalCount = int(sizeof QuitSignals / sizeof QuitSignals[0]);

// The write end of the pipe the handler notes signals in; -1 while no instance lives.
volatile std::sig_atomic_t NoteFd = -1;

// Runs where the signal arrived, so it only writes to the pipe: the event loop does the rest.
extern "C" void NoteSignal(int signal) {
  const int saved = errno; // the code the signal interrupted may be about to read errno
  const unsigned char byte = (unsigned char)signal;
  if (NoteFd >= 0) (void)!write(NoteFd, &byte, 1);
  errno = saved;
}

} // namespace

struct TQuitOnSignals::TState {
  int Pipe[2] = {-1, -1};
  struct sigaction Previous[QuitSignalCount] = {};
  std::unique_ptr<QSocketNotifier> Notifier;
  int Signal = 0;

  void Quit() {
    unsigned char bytes[16];
    ssize_t got = 0;
    while ((got = read(Pipe[0], bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR))
      if (got > 0 && Signal == 0) Signal = bytes[0];
    if (Signal == 0) return;
    Notifier->setEnabled(false);
    // A box open now, or one that a handler still waiting on the line shows once its wait is
    // over, would keep that handler, and so the window's close, waiting for a person.
    SetMessageBoxesDismissed(true);
    if (TForm* main = Application->MainForm())
      main->Close();
    else
      QApplication::quit();
  }
};

TQuitOnSignals::TQuitOnSignals() : FState(std::make_unique<TState>()) {
  // Neither end may block: the handler must never wait, and the reader drains what is there.
  if (pipe2(FState->Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    FState->Pipe[0] = FState->Pipe[1] = -1;
    return;
  }
  FState->Notifier = std::make_unique<QSocketNotifier>(FState->Pipe[0], QSocketNotifier::Read);
  QObject::connect(FState->Notifier.get(), &QSocketNotifier::activated, FState->Notifier.get(),
                   [state = FState.get()] { state->Quit(); });
  NoteFd = FState->Pipe[1];
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Calls the signal interrupts restart where they can; the serial waits retry EINTR themselves.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < QuitSignalCount; ++i)
    sigaction(QuitSignals[i], &action, &FState->Previous[i]);
}

TQuitOnSignals::~TQuitOnSignals() {
  if (FState->Pipe[1] < 0) return;
  SetMessageBoxesDismissed(false);
  for (int i = 0; i < QuitSignalCount; ++i)
    sigaction(QuitSignals[i], &FState->Previous[i], nullptr);
  NoteFd = -1;
  FState->Notifier.reset();
  close(FState->Pipe[0]);
  close(FState->Pipe[1]);
}

int TQuitOnSignals::Signal() const {
  return FState->Signal;
}

} // namespace Gui
