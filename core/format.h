#pragma once
// Text formatters of sizes, durations and time stamps: C-locale numbers, safe from
// any thread.
#include <cstdint>
#include <string>

namespace brisko {

// A copy with every '%' doubled, for user text inside a worker's status format.
std::string escape_percent(const std::string& text);

// "<prefix>N Bytes", "<prefix>N.NN KB", "... MB", "... GB".
std::string format_size(const std::string& prefix, uint64_t bytes);
// "<prefix>A MB, B KB, C Bytes", leading zero units left out.
std::string format_size_exact(const std::string& prefix, uint64_t bytes);
// "Copia automática en 1 días, 2 horas, ..." (the scheduler's countdown).
std::string format_countdown(int32_t seconds);
// "YYYY/MM/DD hh:mm:ss" from a stamp's digits (core/stamps.h).
std::string format_stamp(uint64_t stamp);

}  // namespace brisko
