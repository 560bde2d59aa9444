#pragma once
// The next runs of a schedule, and the next occurrence of a run that has just been
// made, on the queue's time scale.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/sched_time.h"
#include "core/sched_entry.h"
#include "core/sched_record.h"

namespace brisko {

// The next run of each part of the schedule, in queue-insertion order (one-off,
// then the week days Sunday to Saturday, then the month days 1 to 31), each later
// than now; today is the local date of now. A part whose date or time cannot be
// placed is left out and described in problems.
std::vector<SchedEntry> schedule_runs(uint32_t def_id, const ScheduleRecord& r, int32_t now, const CivilDate& today,
                                      std::vector<std::string>& problems);

// The occurrence of a weekly or monthly run that follows the one just made: the
// first one later than now, from today (the local date of now) on, so a run made
// late, after the clock moved ahead, keeps a later occurrence of today. false (with
// problem set) when none can be placed; the run is then dropped.
bool next_occurrence(const SchedEntry& run, int32_t now, const CivilDate& today, SchedEntry& next,
                     std::string& problem);

}  // namespace brisko
