#include "served_wait.h"

#include "forms.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Gui {
namespace {

// The one worker thread. It takes one piece of work at a time and wakes the user-interface
// thread's event loop when the piece is done.
class TWorker {
public:
  TWorker() {
    std::thread([this] { Loop(); }).detach();
  }

  void Start(const std::function<void()>& work) {
    std::lock_guard lock(FMutex);
    FWork = &work;
    FDone = false;
    FError = nullptr;
    FWake.notify_one();
  }
  bool Done() {
    std::lock_guard lock(FMutex);
    return FDone;
  }
  std::exception_ptr Error() {
    std::lock_guard lock(FMutex);
    return FError;
  }

private:
  void Loop() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return FWork != nullptr; });
      const std::function<void()>* work = FWork;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*work)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      FWork = nullptr;
      FError = error;
      FDone = true;
      // A posted call, unlike a flag alone, also wakes an event loop that is just going to sleep.
      QMetaObject::invokeMethod(
          qApp, [] {}, Qt::QueuedConnection);
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  const std::function<void()>* FWork = nullptr;
  bool FDone = true;
  std::exception_ptr FError;
};

// Created on first use and never destroyed: its thread outlives every static object.
TWorker& Worker() {
  static TWorker* const worker = new TWorker;
  return *worker;
}

// Discards user input to every object of the application while it is installed, and holds
// back the closing of windows.
class TInputDiscarder : public QObject {
public:
  TInputDiscarder() { qApp->installEventFilter(this); }
  ~TInputDiscarder() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

bool Waiting = false;
int HandlerDepth = 0;
std::vector<QPointer<QWidget>> HeldCloses;

void Hold(QWidget* window) {
  for (const QPointer<QWidget>& held : HeldCloses)
    if (held == window) return;
  HeldCloses.emplace_back(window);
}

void CloseHeldWindows() {
  std::vector<QPointer<QWidget>> held;
  held.swap(HeldCloses);
  for (const QPointer<QWidget>& window : held)
    if (window) window->close();
}

// The platform's Quit key, pressed during the wait: the window it would close is closed once the
// handler has ended, as a close from the window manager is. Other keys are dropped.
void HoldQuit(QObject* watched, const QKeyEvent* key) {
  if (!key->matches(QKeySequence::Quit)) return;
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* window = widget ? widget->window() : QApplication::activeWindow();
  if (!window) return;
  for (const QShortcut* shortcut : window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
    if (shortcut->key().matches(QKeySequence(QKeySequence::Quit)) == QKeySequence::ExactMatch) {
      Hold(window);
      return;
    }
}

bool TInputDiscarder::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::Shortcut:
  case QEvent::InputMethod:
  case QEvent::ContextMenu:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::TouchCancel:
  case QEvent::TabletPress:
  case QEvent::TabletMove:
  case QEvent::TabletRelease:
  case QEvent::NativeGesture:
  case QEvent::Gesture:
    return true;
  case QEvent::ShortcutOverride:
    HoldQuit(watched, static_cast<QKeyEvent*>(event));
    // Accepted: the key counts as taken by the focus widget, so no access key or shortcut
    // fires; the key press that follows is then discarded as well.
    event->accept();
    return true;
  case QEvent::Close:
    if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow()) {
      // Ignored, the window stays open; it is closed again once the handler has ended.
      event->ignore();
      Hold(window);
      return true;
    }
    return false;
  default:
    return false;
  }
}

} // namespace

void RunWhileServing(const std::function<void()>& work) {
  if (Waiting) throw Exception("A wait is already running");
  Waiting = true;
  {
    TBusyCursor busy;
    TInputDiscarder discarder;
    Worker().Start(work);
    while (!Worker().Done())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Input that came in while the work was ending is discarded too, not left for later.
    QCoreApplication::processEvents();
  }
  Waiting = false;
  if (HandlerDepth == 0) CloseHeldWindows();
  if (std::exception_ptr error = Worker().Error()) std::rethrow_exception(error);
}

bool Serving() {
  return Waiting;
}

THandlerScope::THandlerScope() {
  ++HandlerDepth;
}

THandlerScope::~THandlerScope() {
  if (--HandlerDepth == 0) CloseHeldWindows();
}

bool HandlerRunning() {
  return HandlerDepth > 0;
}

bool HoldClose(QWidget* window) {
  if (HandlerDepth == 0) return false;
  Hold(window);
  return true;
}

} // namespace Gui
