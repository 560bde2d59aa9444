/*
 * Turns a schedule record into the queue entries of its next runs, and works out the next
 * occurrence of a weekly or monthly run once it has been made. dropped turns each part that cannot
 * be placed into one problem line, and that part is not queued. next_after holds the rule the two
 * share: the first instant from today, searched again from tomorrow when today's is not later than
 * now.
 */
#include "core/sched_runs.h"

#include "core/log.h"

namespace brisko {

namespace {

// One-off problems name only the definition; weekly and monthly ones add the day number.
std::string dropped(uint32_t def_id, uint32_t kind, uint32_t day) {
  if (kind == SCHED_ONCE)
    return format_text(256, "Error, planificación incorrecta (definición %u, copia puntual): no se programa.", def_id);
  return format_text(256, "Error, planificación incorrecta (definición %u, día %u): no se programa.", def_id, day);
}

// The first instant later than now at time, from today on, on a date whose day of
// the week (weekly) or of the month (monthly) is day.
bool next_after(uint32_t kind, int day, const TimeOfDay& time, const CivilDate& today, int32_t now, int32_t& due) {
  auto on_or_after = [&](const CivilDate& from) {
    if (kind == SCHED_WEEKLY) return next_weekday_instant(from, day, time, due);
    if (kind == SCHED_MONTHLY) return next_month_day_instant(from, day, time, due);
    // Any other kind, the one-off among them, has no next instant, so it ends up dropped.
    return false;
  };
  if (!on_or_after(today)) return false;
  // When the instant found from today is not later than now, the search starts again from
  // tomorrow. For example, at 10:00 a 09:00 run found for today is not later than now, so it is
  // searched for again from the next day.
  return due > now || on_or_after(next_day(today));
}

}  // namespace

std::vector<SchedEntry> schedule_runs(uint32_t def_id, const ScheduleRecord& r, int32_t now, const CivilDate& today,
                                      std::vector<std::string>& problems) {
  std::vector<SchedEntry> runs;

  if (r.OnceEnabled) {
    CivilDate date;
    TimeOfDay time;
    int32_t due = 0;
    // All three conversions must succeed, and any failure drops the one-off with a problem line.
    if (civil_from_value(r.OnceDate, date) && time_from_value(r.OnceTime, time) && make_instant(date, time, due)) {
      // A one-off run whose time has passed is not queued.
      if (due > now) runs.push_back({due, def_id, SCHED_ONCE, 0, 0.0, r.OnceFull, r.OnceShutDown});
    } else {
      problems.push_back(dropped(def_id, SCHED_ONCE, 0));
    }
  }

  for (int d = 0; d < 7; ++d) {
    if (!r.DayEnabled[d]) continue;
    TimeOfDay time;
    int32_t due = 0;
    // The record indexes days 0 Sunday..6 Saturday and the queue uses 1..7, so d = 0 is stored as
    // Day 1.
    const int weekday = d + 1;
    if (!time_from_value(r.DayTime[d], time) || !next_after(SCHED_WEEKLY, weekday, time, today, now, due)) {
      problems.push_back(dropped(def_id, SCHED_WEEKLY, static_cast<uint32_t>(weekday)));
      continue;
    }
    runs.push_back({due, def_id, SCHED_WEEKLY, static_cast<uint32_t>(weekday), r.DayTime[d], r.DayFull[d],
                    r.DayShutDown[d]});
  }

  if (r.MonthlyEnabled) {
    for (int n = 1; n <= 31; ++n) {
      const bool full = r.FullDay[n - 1] != 0;
      if (!full && !r.IncrDay[n - 1]) continue;
      // A day set in both lists is one full copy.
      const double value = full ? r.MonthlyFullTime : r.MonthlyIncrTime;
      // The shut-down flag follows the same choice: a day set in both lists takes the full plan's
      // flag.
      const uint8_t shutdown = full ? r.MonthlyFullShutDown : r.MonthlyIncrShutDown;
      TimeOfDay time;
      int32_t due = 0;
      if (!time_from_value(value, time) || !next_after(SCHED_MONTHLY, n, time, today, now, due)) {
        problems.push_back(dropped(def_id, SCHED_MONTHLY, static_cast<uint32_t>(n)));
        continue;
      }
      // The entry keeps the chosen time value so that next_occurrence can place later dates from
      // it.
      runs.push_back({due, def_id, SCHED_MONTHLY, static_cast<uint32_t>(n), value, static_cast<uint8_t>(full ? 1 : 0),
                      shutdown});
    }
  }
  return runs;
}

bool next_occurrence(const SchedEntry& run, int32_t now, const CivilDate& today, SchedEntry& next,
                     std::string& problem) {
  TimeOfDay time;
  int32_t due = 0;
  // A Day above 31 is searched for as day 0, while the problem line still shows the stored Day.
  const int day = run.Day <= 31 ? static_cast<int>(run.Day) : 0;
  if (!time_from_value(run.TimeOfDay, time) || !next_after(run.Kind, day, time, today, now, due)) {
    problem = dropped(run.DefId, run.Kind, run.Day);
    return false;
  }
  // Every field but Due is copied from the run just made, so kind, day, time, type and shut-down
  // carry over.
  next = run;
  next.Due = due;
  return true;
}

}  // namespace brisko
