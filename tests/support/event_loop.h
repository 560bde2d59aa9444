#pragma once
// Serving this thread's event loop while other threads hand their work over to it.
// The loop sleeps until an event comes and wakes now and then to look at the
// condition; the limit is far beyond any busy machine's delay, so only a failing
// test reaches it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace brisko::test {

// Whether done() held before limit passed.
inline bool serve_events_until(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QTimer look;  // an event now and then, so that the wait below sees done() change
  look.start(10);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Unlike the overload with a time, this one waits when nothing is pending.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace brisko::test
