#pragma once
// printf into a std::string, cut to a length without splitting a UTF-8 character.
#include <cstdarg>
#include <cstddef>
#include <string>

namespace brisko {

// Longest formatted text of a reporter or status line, in bytes.
constexpr size_t LOG_TEXT_MAX = 4094;

// Cuts s to at most max bytes without splitting a UTF-8 character.
void cut_utf8(std::string& s, size_t max);

// printf into a std::string, cut to max bytes.
std::string format_text(size_t max, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string vformat_text(size_t max, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

}  // namespace brisko
