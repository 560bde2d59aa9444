#pragma once
// The present time as the program stores it, read from the program clock.
#include <cstdint>
#include <ctime>

namespace brisko {

// The present local time, broken down: one reading of the clock.
std::tm local_now();
// Local time as YYYYMMDDhhmmss in decimal digits.
uint64_t now_stamp();
// Local time through mktime with the daylight-saving flag forced to 1; the scale of
// the schedule's due times.
int32_t now_time_t();

}  // namespace brisko
