#pragma once
// TLoggingThread: a worker that writes status lines. A line is formatted into the
// worker's log fields, then shown by the window's thread while the worker waits, so
// every line is in the window (and the day log) before the worker goes on.
#include "core/log.h"
#include "core/window_services.h"
#include "platform/thread.h"

namespace brisko {

class TLoggingThread : public TThread, public WorkerLog {
 public:
  // Status line (printf format; "%%" shows as "%").
  void Log(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

 protected:
  // On the worker, once the line is in the log fields and before it is shown: for a
  // worker that keeps its own account of what it wrote.
  virtual void Logged() {}
};

}  // namespace brisko
