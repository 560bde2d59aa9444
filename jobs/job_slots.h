#pragma once
// The workers' slots: each names the worker of its kind while one exists, so that
// Cancel and the starters can find it, and the backup, restore and deletion slots
// carry their worker's running flag. Slots and flags are read and written under
// CS_THREADS (the scheduler's also under CS_SCHED, which its callers hold). One
// object per run, made by start-up; each test makes a fresh one.
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "core/globals.h"
#include "core/job_requests.h"
#include "jobs/job_thread.h"

namespace brisko {

class TBackupThread;
class TBackupMonitorThread;
class TRestoreThread;
class TDeleteThread;
class TSchedThread;
class TSendMailThread;
class TCfgBackupThread;
class TCfgRestoreThread;
class TUpdateThread;

// One slot: the worker of kind W while it exists (as its job, for Cancel) and its
// running flag.
template <class W>
struct JobSlot {
  W* worker = nullptr;
  TJobThread* job = nullptr;
  bool running = false;
  void Empty() {
    worker = nullptr;
    job = nullptr;
  }
};

class JobSlots {
 public:
  JobSlots() = default;
  JobSlots(const JobSlots&) = delete;
  JobSlots& operator=(const JobSlots&) = delete;

  // The worker of W's kind, or none (nullptr).
  template <class W>
  void Set(W* worker) {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    Slot<W>& s = slot<W>();
    s.worker = worker;
    if constexpr (std::is_base_of_v<TJobThread, W>) s.job = worker;
  }
  // Empties the slot when it still names worker.
  template <class W>
  void Clear(const W* worker) {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    Slot<W>& s = slot<W>();
    if (s.worker == worker) s.Empty();
  }
  template <class W>
  W* Get() const {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    return std::get<Slot<W>>(slots_).worker;
  }
  // The slot's worker, the slot emptied.
  template <class W>
  W* Take() {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    W* worker = slot<W>().worker;
    slot<W>().Empty();
    return worker;
  }

  // The running flag of W's kind; switched off together with emptying the slot
  // when it names ending (a self-freeing worker's last act).
  template <class W>
  void SetRunning(bool running, const W* ending = nullptr) {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    Slot<W>& s = slot<W>();
    s.running = running;
    if (!running && ending && s.worker == ending) s.Empty();
  }
  template <class W>
  bool Running() const {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    return std::get<Slot<W>>(slots_).running;
  }

  // What the cancel command finds now.
  CancelCheck CheckCancel() const;
  // Asks the backup's monitor to stop, else the first set slot of the backup,
  // restore and deletion workers, in that order: the worker when its running flag
  // is set, else the exchange in progress. Nothing when no slot is set. Waits for
  // nothing; a worker that ends clears its flag and slot under the same lock, so
  // none is asked once it is gone.
  void CancelRunning();

 private:
  template <class W>
  using Slot = JobSlot<W>;
  template <class W>
  Slot<W>& slot() {
    return std::get<Slot<W>>(slots_);
  }
  template <class W>
  bool CancelFirst();

  std::tuple<Slot<TBackupThread>, Slot<TBackupMonitorThread>, Slot<TRestoreThread>, Slot<TDeleteThread>,
             Slot<TSchedThread>, Slot<TSendMailThread>, Slot<TCfgBackupThread>, Slot<TCfgRestoreThread>,
             Slot<TUpdateThread>>
      slots_;
};

// The current slots (services().job_slots).
JobSlots& job_slots();

// Starts a self-freeing worker named by its slot so Cancel finds it; false when the
// system cannot make the thread, with the slot cleared again.
template <class W>
bool launch_in_slot(std::unique_ptr<W> worker) {
  worker->FreeOnTerminate = true;
  JobSlots& held = job_slots();
  held.Set(worker.get());
  try {
    worker->Resume();
  } catch (const std::system_error&) {
    held.Set<W>(nullptr);
    return false;
  }
  worker.release();
  return true;
}

}  // namespace brisko
