#pragma once
// The schedule queue: the next run of every part of every registered definition's
// schedule, in ascending due time, and its file (the entries' images in queue
// order). Guarded by CS_SCHED: every call below is made holding it.
#include <list>
#include <string>
#include <vector>

#include "core/sched_entry.h"

namespace brisko {

class TSchedQueue {
 public:
  // Makes an entry due then, after every entry due at the same time or earlier;
  // the caller fills its other fields. The entry lives until removed or cleared.
  SchedEntry* Insert(int32_t due);
  // Unlinks and releases an entry of this queue; nothing for one it does not hold.
  void Remove(SchedEntry* entry);
  // The first entry, or null.
  SchedEntry* Head();
  void Clear();
  bool Empty() const { return entries_.empty(); }
  // A copy of the entries in queue order.
  std::vector<SchedEntry> Entries() const;
  // The entries of a definition due by now (Due not later), in queue order.
  std::vector<SchedEntry*> DueRuns(uint32_t def_id, int32_t now);
  // Rewrites the queue file at path (sched_queue_path()) whole. 0 when written or
  // when no file could be made there (nothing is then reported); else the errno of
  // the failed write, which the caller reports once it has let CS_SCHED go.
  int Save(const std::string& path) const;

 private:
  std::list<SchedEntry> entries_;
};

// The scheduler thread's life, which lives in the jobs layer: the queue rebuild stops
// it and starts a new one.
class SchedulerControl {
 public:
  virtual ~SchedulerControl() = default;
  // Asks the scheduler to stop, waits until it has ended and deletes it; nothing
  // when none runs. Called without CS_SCHED held.
  virtual void Stop() = 0;
  // Starts a scheduler on the queue, unless one runs already.
  virtual void Start() = 0;
};

}  // namespace brisko
