/*
 * Starts a backup for the requested operation; when the current definition's position file exists,
 * the user chooses first: Continue makes the job JOB_CONTINUE, NewCopy keeps the operation, and
 * closing starts nothing. A started job brings up the status window.
 */
#include "ui/backup_command.h"

#include "core/bdef.h"
#include "core/folders.h"
#include "core/globals.h"
#include "core/job_requests.h"

namespace brisko {

bool start_backup_command(uint32_t operation) {
  Globals& gl = g();
  BackupJob job;
  job.Operation = operation;
  // NewCopyOperation keeps the requested operation even when Operation becomes JOB_CONTINUE below.
  job.NewCopyOperation = operation;
  const TBRDef* def = gl.current_bdef;
  if (def && !def->PosPath.empty() && file_exists(def->PosPath)) {
    switch (services().ws->AskContinueBackup()) {
      case ContinueAnswer::Continue:
        job.Operation = JOB_CONTINUE;
        break;
      case ContinueAnswer::NewCopy:
        break;
      case ContinueAnswer::Closed:
        // Closed without choosing: neither copy is started.
        return false;
    }
  }
  if (!job_starter().StartBackup(job)) return false;
  services().ws->ShowStatusWindow();
  return true;
}

}  // namespace brisko
