#include "jobs/logging_thread.h"

#include <cstdarg>

namespace brisko {

void TLoggingThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SetLog(mode, colour, to_file, fmt, ap);
  va_end(ap);
  Logged();
  Synchronize([this] { status_log_text(LogMode, LogColour, LogToFile, LogText); });
}

}  // namespace brisko
