#pragma once
// The present time as the program stores it, read from the program clock, and the
// check of a stored one.
#include <cstdint>
#include <ctime>

namespace brisko {

// The present local time, broken down: one reading of the clock.
std::tm local_now();
// Local time as YYYYMMDDhhmmss in decimal digits.
uint64_t now_stamp();
// Whether the digits of a stamp name a real moment (years 1970 to 9999).
bool is_time_stamp(uint64_t stamp);
// Local time through mktime with the daylight-saving flag forced to 1; the scale of
// the schedule's due times.
int32_t now_time_t();

}  // namespace brisko
