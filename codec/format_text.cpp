/*
 * Formats printf text into a std::string in two passes, measuring and then writing, and cuts the
 * result on a UTF-8 character boundary.
 */
#include "codec/format_text.h"

#include <cstdio>

namespace brisko {

void cut_utf8(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

std::string vformat_text(size_t max, const char* fmt, va_list ap) {
  va_list copy;
  // The measuring pass uses up a va_list, so it runs on a copy and ap stays valid for the write.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  cut_utf8(out, max);
  return out;
}

std::string format_text(size_t max, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat_text(max, fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace brisko
