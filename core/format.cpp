/*
 * Turns byte counts, a countdown in seconds and a digit-packed stamp into display text. Every
 * number is printed without the C library's locale-aware formatting, so no caller has to set a
 * locale first. Each function works alone on its arguments and shares no state.
 */
#include "core/format.h"

#include <charconv>
#include <cstdio>

namespace brisko {

namespace {

// Two decimals in the C locale, whatever LC_NUMERIC says.
std::string fixed2(double value) {
  char buf[64];
  // The callers' float values fit in buf in fixed form: even the largest float is 39 digits plus
  // ".00". res.ptr marks where the text ends.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string escape_percent(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string format_size(const std::string& prefix, uint64_t bytes) {
  // Each unit applies below the next threshold. For example, 1536 bytes is at least 1024 and below
  // 1048576, so 1536 / 1024 = 1.5 prints "1.50 KB".
  if (bytes < 1024ULL) return prefix + std::to_string(bytes) + " Bytes";
  // The quotient goes through single precision before it is printed.
  if (bytes < 1048576ULL) return prefix + fixed2(static_cast<float>(bytes / 1024.0)) + " KB";
  if (bytes < 1073741824ULL) return prefix + fixed2(static_cast<float>(bytes / 1048576.0)) + " MB";
  return prefix + fixed2(static_cast<float>(bytes / 1073741824.0)) + " GB";
}

std::string format_size_exact(const std::string& prefix, uint64_t bytes) {
  // Only zero units before the first non-zero one are left out. For 1049600 bytes: mb = 1, rest =
  // 1024, kb = 1, b = 0, giving "1 MB, 1 KB, 0 Bytes".
  uint64_t mb = bytes >= 1048576ULL ? bytes / 1048576ULL : 0;
  uint64_t rest = bytes - mb * 1048576ULL;
  uint64_t kb = rest >= 1024ULL ? rest / 1024ULL : 0;
  uint64_t b = rest - kb * 1024ULL;
  if (mb > 0) {
    return prefix + std::to_string(mb) + " MB, " + std::to_string(kb) + " KB, " + std::to_string(b) + " Bytes";
  }
  if (kb > 0) return prefix + std::to_string(kb) + " KB, " + std::to_string(b) + " Bytes";
  return prefix + std::to_string(b) + " Bytes";
}

std::string format_countdown(int32_t seconds) {
  std::string out = "Copia automática en ";
  int32_t s = seconds;
  // A negative count passes no unit and adds no seconds, so the text ends right after "en ".
  if (s == 0) out += "0 segundos";
  // Each unit only when strictly more than one unit is left: 3600 reads "60 minutos".
  struct Unit {
    int32_t size;
    const char* name;
  };
  static constexpr Unit units[] = {{86400, " días"}, {3600, " horas"}, {60, " minutos"}};
  for (const Unit& u : units) {
    // Tracing 3661: it exceeds 3600, giving "1 horas" with 61 left; then 61 exceeds 60, giving "1
    // minutos" with 1 left; then "1 segundos".
    if (s <= u.size) continue;
    out += std::to_string(s / u.size) + u.name;
    s %= u.size;
    if (s > 0) out += ", ";
  }
  if (s > 0) out += std::to_string(s) + " segundos";
  return out;
}

std::string format_stamp(uint64_t stamp) {
  char buf[64];
  // The stamp's decimal digits run year, month, day, hour, minute, second. Dividing by a power of
  // ten and taking the result modulo 100 picks each two-digit field, and the precision pads each
  // field with leading zeros.
  std::snprintf(buf, sizeof buf, "%.4llu/%.2llu/%.2llu %.2llu:%.2llu:%.2llu",
                static_cast<unsigned long long>(stamp / 10000000000ULL),
                static_cast<unsigned long long>(stamp / 100000000ULL % 100),
                static_cast<unsigned long long>(stamp / 1000000ULL % 100),
                static_cast<unsigned long long>(stamp / 10000ULL % 100),
                static_cast<unsigned long long>(stamp / 100ULL % 100), static_cast<unsigned long long>(stamp % 100));
  return buf;
}

}  // namespace brisko
