#pragma once
// The schedule's calendar: dates and times as the class library stores them (whole
// days since 1899-12-30, the fraction being the time of day), and instants made
// from local calendar fields with daylight-saving time assumed, the scale of every
// due time in the queue, its file and the missed-runs check.
#include <cstdint>
#include <ctime>

namespace brisko {

// A local calendar date.
struct CivilDate {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
};

// A time of day to the second.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Whole days since 1899-12-30 of a date.
double date_value(const CivilDate& date);
// The date of a stored value's whole days; false when the value is not a date the
// calendar can hold (not finite, or out of the years 1..9999).
bool civil_from_value(double value, CivilDate& date);
// The time of day of a stored value's fraction, rounded to the millisecond first so
// that 08:00 stored as 0.3333... stays 08:00:00; milliseconds are then dropped.
// false when the value is not finite.
bool time_from_value(double value, TimeOfDay& time);
// A stored time value for a time of day.
double time_value(const TimeOfDay& time);

// The local date of an instant.
CivilDate local_date(std::time_t t);
// The date after date.
CivilDate next_day(const CivilDate& date);
// 1 Sunday .. 7 Saturday.
int day_of_week(const CivilDate& date);
int days_in_month(int year, int month);

// The instant of a local date at a time of day, daylight-saving time assumed; false
// when it does not fit the queue's signed 32-bit seconds.
bool make_instant(const CivilDate& date, const TimeOfDay& time, int32_t& out);

// The first instant at time on a date from `from` on (at most a year ahead) whose
// day of the week is weekday (1 Sunday .. 7 Saturday), or whose day of the month is
// month_day (1..31; months without that day are passed over). false when no such
// date lies within the bound or the instant does not fit: a day value out of range
// never makes an endless search.
bool next_weekday_instant(CivilDate from, int weekday, const TimeOfDay& time, int32_t& out);
bool next_month_day_instant(CivilDate from, int month_day, const TimeOfDay& time, int32_t& out);

// Local time of a due time for display: due times assume daylight-saving time, so
// one outside it is shown an hour later.
std::tm due_local_time(int32_t due);

}  // namespace brisko
