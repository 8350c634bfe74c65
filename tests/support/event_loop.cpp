#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

namespace {

void HandleEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& cond, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  for (;;) {
    // The deadline is read before the last look, so cond() gets one after the time is up.
    const bool last = deadline.hasExpired();
    if (cond()) return true;
    if (last) return false;
    HandleEvents();
    if (cond()) return true;
    QThread::usleep(200);
  }
}

void SpinFor(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    HandleEvents();
    QThread::usleep(200);
  }
}
