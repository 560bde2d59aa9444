#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brisko {

namespace {
bool is_line_end(char c) { return c == '\r' || c == '\n'; }
}  // namespace

const char* errno_text_of(int err) {
  thread_local char buf[259];
  char tmp[256];
  // GNU strerror_r may return a static text instead of filling tmp.
  const char* msg = strerror_r(err, tmp, sizeof tmp);
  std::snprintf(buf, sizeof buf, "%s", msg ? msg : "");
  size_t n = std::strlen(buf);
  for (int i = 0; i < 2 && n > 0 && is_line_end(buf[n - 1]); ++i) buf[--n] = '\0';
  return buf;
}

const char* errno_text() { return errno_text_of(errno); }

}  // namespace brisko
