/*
 * Reads the program clock once per call and gives local time either as a digit stamp or as
 * schedule seconds.
 */
#include "core/stamps.h"

#include <ctime>

#include "core/clock.h"

namespace brisko {

std::tm local_now() {
  std::time_t t = program_clock().Now();
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

uint64_t now_stamp() {
  std::tm tm = local_now();
  // Each field is shifted to its own decimal places; hour 14, minute 7 and second 9 end the number
  // in 140709.
  return static_cast<uint64_t>(tm.tm_year + 1900) * 10000000000ULL +
         static_cast<uint64_t>(tm.tm_mon + 1) * 100000000ULL + static_cast<uint64_t>(tm.tm_mday) * 1000000ULL +
         static_cast<uint64_t>(tm.tm_hour) * 10000ULL + static_cast<uint64_t>(tm.tm_min) * 100ULL +
         static_cast<uint64_t>(tm.tm_sec);
}

int32_t now_time_t() {
  std::tm tm = local_now();
  // Forced daylight-saving flag: the schedule's stored due times depend on it.
  tm.tm_isdst = 1;
  // The result is narrowed to 32 bits to match the type of SchedEntry's Due field.
  return static_cast<int32_t>(std::mktime(&tm));
}

}  // namespace brisko
