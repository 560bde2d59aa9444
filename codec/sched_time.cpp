/*
 * Converts between civil dates, stored values counted in days from 1899-12-30, and 32-bit local
 * instants. Days counted from 1970-01-01 are the common scale that every conversion passes
 * through. The two searches walk forward one date at a time and build the first match's instant
 * with make_instant, whose forced daylight-saving flag due_local_time undoes for display.
 */
#include "codec/sched_time.h"

#include <cmath>
#include <limits>

namespace brisko {

namespace {

// Days between 1970-01-01 and a civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year. doy counts from March 1: March gives 0 and January 1 gives 306.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days, so that years before 0 work too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  return {static_cast<int>(y), m, d};
}

// 1899-12-30 counted from 1970-01-01.
const int64_t kEpochOffset = days_from_civil(1899, 12, 30);

constexpr int kSearchDays = 366;

template <typename Match>
bool search(CivilDate date, const TimeOfDay& time, int32_t& out, Match match) {
  // The start date is included and i runs to 366 inclusive, so 367 dates are tried. The first
  // match decides, even when its instant does not fit.
  for (int i = 0; i <= kSearchDays; ++i, date = next_day(date))
    if (match(date)) return make_instant(date, time, out);
  return false;
}

}  // namespace

double date_value(const CivilDate& date) {
  return static_cast<double>(days_from_civil(date.year, date.month, date.day) - kEpochOffset);
}

bool civil_from_value(double value, CivilDate& date) {
  if (!std::isfinite(value)) return false;
  // Years 1..9999 lie within about +-3.7 million days of the epoch.
  if (value < -693593.0 || value > 2958466.0) return false;
  // trunc goes toward zero: a value of 2.75 gives 1900-01-01.
  date = civil_from_days(static_cast<int64_t>(std::trunc(value)) + kEpochOffset);
  return date.year >= 1 && date.year <= 9999;
}

bool time_from_value(double value, TimeOfDay& time) {
  if (!std::isfinite(value)) return false;
  double fraction = std::fabs(value - std::trunc(value));
  auto ms = static_cast<int64_t>(std::llround(fraction * 86400000.0));
  // A fraction just under 1, such as 0.9999999999, rounds to a whole day of milliseconds; the cap
  // keeps it at 23:59:59.
  if (ms >= 86400000) ms = 86400000 - 1;
  int64_t s = ms / 1000;
  time.hour = static_cast<int>(s / 3600);
  time.minute = static_cast<int>(s / 60 % 60);
  time.second = static_cast<int>(s % 60);
  return true;
}

double time_value(const TimeOfDay& time) {
  return (time.hour * 3600.0 + time.minute * 60.0 + time.second) / 86400.0;
}

CivilDate local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

CivilDate next_day(const CivilDate& date) {
  return civil_from_days(days_from_civil(date.year, date.month, date.day) + 1);
}

int day_of_week(const CivilDate& date) {
  // 1970-01-01 was a Thursday (5 in 1 Sunday .. 7 Saturday).
  int64_t d = days_from_civil(date.year, date.month, date.day);
  // Adding 7 keeps a negative remainder positive. Day 0, 1970-01-01, gives 4, which is returned as
  // 5, Thursday.
  int64_t w = (d % 7 + 7 + 4) % 7;  // 0 Sunday
  return static_cast<int>(w) + 1;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool make_instant(const CivilDate& date, const TimeOfDay& time, int32_t& out) {
  if (date.year < 1902 || date.year > 2038) return false;
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  // The flag is forced to 1 as in now_time_t, so due times and the present share one scale.
  tm.tm_isdst = 1;
  std::time_t t = std::mktime(&tm);
  if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(t);
  return true;
}

bool next_weekday_instant(CivilDate from, int weekday, const TimeOfDay& time, int32_t& out) {
  if (weekday < 1 || weekday > 7) return false;
  return search(from, time, out, [weekday](const CivilDate& d) { return day_of_week(d) == weekday; });
}

bool next_month_day_instant(CivilDate from, int month_day, const TimeOfDay& time, int32_t& out) {
  if (month_day < 1 || month_day > 31) return false;
  // A day such as 31 never matches in shorter months, so the search simply moves past them.
  return search(from, time, out, [month_day](const CivilDate& d) { return d.day == month_day; });
}

std::tm due_local_time(int32_t due) {
  std::time_t t = due;
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_isdst is 0 outside daylight-saving time and negative when unknown; both cases get the hour
  // added back.
  if (tm.tm_isdst <= 0) {
    t += 3600;
    localtime_r(&t, &tm);
  }
  return tm;
}

}  // namespace brisko
