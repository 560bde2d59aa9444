/*
 * Starts a backup monitor or a registration run as a thread, either waiting for it to end or
 * letting it free itself. The registration run is put in its job slot before it starts, and this
 * code clears that slot itself after waiting or when the thread cannot start.
 */
#include "jobs/backup_launch.h"

#include <memory>
#include <system_error>

#include "jobs/backup_monitor.h"
#include "jobs/backup_thread.h"
#include "jobs/job_slots.h"

namespace brisko {

bool launch_backup(const BackupJob& job) {
  auto monitor = std::make_unique<TBackupMonitorThread>();
  monitor->Operation = job.Operation;
  monitor->NewCopyOperation = job.NewCopyOperation;
  monitor->Definition = job.Definition;
  try {
    if (job.WaitForEnd) {
      monitor->Resume();
      monitor->WaitFor();
      return true;
    }
    monitor->FreeOnTerminate = true;
    monitor->Resume();
    // Released only after Resume succeeded; if Resume throws, the unique_ptr still deletes the
    // thread that never started.
    monitor.release();  // deletes itself when it ends
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool launch_schedule_sync(const ScheduleSyncJob& job) {
  auto run = std::make_unique<TBackupThread>();
  run->Operation = JOB_SYNC_SCHEDULE;
  run->DisableWindowAtStart = 1;
  job_slots().Set(run.get());
  try {
    if (job.WaitForEnd) {
      run->Resume();
      run->WaitFor();
      job_slots().Set<TBackupThread>(nullptr);
      return true;
    }
    run->FreeOnTerminate = true;
    run->Resume();
    run.release();  // deletes itself and clears the slot when it ends
    return true;
  } catch (const std::system_error&) {
    // Resume threw, so the thread never ran and cannot clear its own slot.
    job_slots().Set<TBackupThread>(nullptr);
    return false;
  }
}

}  // namespace brisko
