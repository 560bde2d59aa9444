#include "jobs/logging_thread.h"

#include <cstdarg>
#include <string>

#include "platform/thread.h"

namespace brisko {

void TLoggingThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SetLog(mode, colour, to_file, fmt, ap);
  va_end(ap);
  Logged();
  // Shown in order behind the earlier lines without the worker waiting for the
  // window: a run writes a few lines per file, and a wait for each would hold it to
  // the window's pace.
  Dispatcher::Instance().Post([mode, colour, to_file, text = std::string(LogText)] {
    status_log_text(mode, colour, to_file, text);
  });
}

}  // namespace brisko
