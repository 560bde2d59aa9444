#pragma once
// The job starter's launchers for backups and for the registration run: the
// window's commands, the scheduler and the remote-launch listener all start them
// through the starter, which calls these with CS_OP held.
#include "core/job_requests.h"

namespace brisko {

// A backup monitor for the job; with WaitForEnd it returns once the backup has
// ended, else the monitor frees itself. false when no thread could be made.
bool launch_backup(const BackupJob& job);
// The registration run (login, logout, schedule queue); it releases CS_OP itself.
bool launch_schedule_sync(const ScheduleSyncJob& job);


}  // namespace brisko
