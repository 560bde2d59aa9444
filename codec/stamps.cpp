/*
 * Reads the program clock once per call and turns the reading into either a decimal digit stamp or
 * a 32-bit mktime value on the schedule's daylight-saving scale. It also checks stored stamps.
 */
#include "codec/stamps.h"

#include <ctime>

#include "codec/sched_time.h"
#include "platform/clock.h"

namespace brisko {

std::tm local_now() {
  std::time_t t = program_clock().Now();
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

uint64_t now_stamp() {
  std::tm tm = local_now();
  // Each field below the year takes its own two digits: the year times 10^10 leaves ten digits for
  // month, day, hour, minute and second.
  return static_cast<uint64_t>(tm.tm_year + 1900) * 10000000000ULL +
         static_cast<uint64_t>(tm.tm_mon + 1) * 100000000ULL + static_cast<uint64_t>(tm.tm_mday) * 1000000ULL +
         static_cast<uint64_t>(tm.tm_hour) * 10000ULL + static_cast<uint64_t>(tm.tm_min) * 100ULL +
         static_cast<uint64_t>(tm.tm_sec);
}

bool is_time_stamp(uint64_t stamp) {
  const uint64_t year = stamp / 10000000000ULL, month = stamp / 100000000ULL % 100, day = stamp / 1000000ULL % 100;
  const uint64_t hour = stamp / 10000ULL % 100, minute = stamp / 100ULL % 100, second = stamp % 100;
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // The month is checked first, so days_in_month never returns its 0 here. February 29 passes only
  // in leap years.
  if (day > static_cast<uint64_t>(days_in_month(static_cast<int>(year), static_cast<int>(month)))) return false;
  return hour < 24 && minute < 60 && second < 60;
}

int32_t now_time_t() {
  std::tm tm = local_now();
  // Forced daylight-saving flag: the schedule's stored due times depend on it.
  tm.tm_isdst = 1;
  return static_cast<int32_t>(std::mktime(&tm));
}

}  // namespace brisko
