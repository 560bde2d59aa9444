#pragma once
// The scheduler: waits for the head of the schedule queue, shows the time left in
// the status bar, starts the due backup through the job starter (one copy for every
// run of that definition that is due), queues the next occurrence of each weekly or
// monthly run, and shuts the computer down afterwards when a run or the menu item
// asks for it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "core/sched_entry.h"
#include "platform/thread.h"

namespace brisko {

// The shut-down notice after a scheduled run.
constexpr const char* SCHED_SHUTDOWN_MESSAGE =
    "Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo.";

class TSchedThread : public TThread {
 public:
  TSchedThread() = default;

  // Asks the thread to end and wakes it from its sleep, its parking or its wait for
  // CS_OP. A run already handed to the backup is finished first, shut-down included.
  void Stop();

  // The run under consideration (a copy of the queue's head; while due, with the
  // copy and shut-down choices of every due run it stands for) and the seconds left
  // until it is due.
  SchedEntry Current;
  int32_t SecondsLeft = 0;

 protected:
  void Execute() override;

 private:
  // Entered holding CS_SCHED with the due runs of one definition, the head first;
  // lets CS_SCHED go before it waits for anything, and takes the runs out of the
  // queue once their backup has started (or cannot start).
  void RunEntry(std::unique_lock<std::recursive_mutex>& sched, const std::vector<SchedEntry*>& runs);
  // Under CS_SCHED: queues the next occurrence of each run, removes the runs and
  // saves the queue; then shows the queue and the countdown to its new head.
  void TakeOutOfQueue(const std::vector<SchedEntry*>& runs);
  // Queues the next occurrence of run after now (under CS_SCHED) unless it is queued
  // already. false when none can be placed; problem then says why.
  bool Reschedule(const SchedEntry& run, std::string& problem);
  // Parked while the queue is empty, until asked to stop.
  void Park();
  void ShutDownAfterRun();
  void Log(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

  void SyncShowCountdown();
  void SyncClearCountdown();
  void SyncShowScheduleQueue();

  std::atomic<bool> stop_{false};
  std::mutex park_m_;
  std::condition_variable park_cv_;
};

// The program's scheduler control: one TSchedThread at most, in the slot
// sched_thread (under CS_SCHED).
class SchedThreadControl : public SchedulerControl {
 public:
  void Stop() override;
  void Start() override;
};

}  // namespace brisko
