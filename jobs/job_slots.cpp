/*
 * Answers the cancel command from the worker slots. job_slots finds the current slots object,
 * CheckCancel reports the first kind of worker it finds busy, and CancelRunning asks one worker,
 * or the session's exchange, to stop. Both take CS_THREADS for their whole run, so a worker that
 * ends under that lock is seen either fully there or gone.
 */
#include "jobs/job_slots.h"

#include "protocol/session_state.h"

namespace brisko {

JobSlots& job_slots() {
  if (JobSlots* installed = services().job_slots) return *installed;
  // A process that never ran start-up still gets a working object.
  static JobSlots fallback;
  return fallback;
}

CancelCheck JobSlots::CheckCancel() const {
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  if (Get<TCfgBackupThread>()) return CancelCheck::ConfigBackupRunning;
  if (Get<TSendMailThread>()) return CancelCheck::MailRunning;
  if (Get<TBackupThread>() || Get<TBackupMonitorThread>() || Get<TRestoreThread>() || Get<TDeleteThread>())
    return CancelCheck::JobRunning;
  return CancelCheck::NothingRunning;
}

template <class W>
bool JobSlots::CancelFirst() {
  const Slot<W>& s = slot<W>();
  if (!s.worker) return false;
  if (s.running)
    s.job->Cancel();
  else
    session().exchange.Cancel();
  return true;
}

void JobSlots::CancelRunning() {
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  if (TJobThread* monitor = slot<TBackupMonitorThread>().job) return monitor->Cancel();
  // Short-circuit order: restore is tried only when the backup slot is empty, and deletion only
  // when both are; at most one is asked.
  if (!CancelFirst<TBackupThread>() && !CancelFirst<TRestoreThread>()) CancelFirst<TDeleteThread>();
}

}  // namespace brisko
