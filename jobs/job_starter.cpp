#include "jobs/job_starter.h"

#include <sys/stat.h>

#include "core/bdef.h"
#include "jobs/backup_launch.h"
#include "jobs/cfg_backup_thread.h"
#include "jobs/cfg_restore_thread.h"
#include "jobs/delete_thread.h"
#include "jobs/job_slots.h"
#include "jobs/restore_thread.h"
#include "jobs/send_mail_thread.h"
#include "jobs/update_thread.h"
#include "platform/thread.h"

namespace brisko {

namespace {

// Off without a refresh; on again with the history reloaded, as after any job.
void enable_controls(bool enabled) {
  run_on_ui([enabled] { services().ws->EnableMainControls(enabled, enabled); });
}

// The history holds at least one whole record; false also when it cannot be examined.
bool has_history(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(BACKUP_RECORD_SIZE);
}

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

uint32_t resolve_backup_operation(const BackupJob& job, const DefinitionSnapshot& def) {
  if (!job.FullWithoutHistory && !job.ContinueWhenResumable) return job.Operation;
  const bool history = has_history(def.BackupsPath);
  if (job.FullWithoutHistory && !history) return JOB_FULL;
  if (job.ContinueWhenResumable && history && exists(def.PosPath)) return JOB_CONTINUE;
  return job.Operation;
}

JobLaunchers program_job_launchers() {
  JobLaunchers l;
  l.backup = launch_backup;
  l.schedule_sync = launch_schedule_sync;
  l.restore = launch_restore;
  l.deletion = launch_deletion;
  l.config_backup = launch_config_backup;
  l.config_restore = launch_config_restore;
  l.update_check = launch_update_check;
  l.support_mail = launch_support_mail;
  return l;
}

bool WorkerJobStarter::TakeOperationLock(const std::atomic<bool>* give_up) {
  BinarySemaphore& op = g().CS_OP;
  if (!Dispatcher::Instance().OnUiThread()) {
    if (give_up) return op.AcquireUnless(*give_up);
    op.Acquire();
    return true;
  }
  if (op.TryAcquire()) return true;
  // Another operation holds it (a scheduled run or a remote launch that has not
  // switched the controls off yet, the update check): the window stays alive with
  // its commands off until it is free. A command that comes meanwhile is refused.
  if (waiting_on_ui_) return false;
  waiting_on_ui_ = true;
  enable_controls(false);
  bool got = false;
  services().ws->WaitServingWindow([&] { return (give_up && give_up->load()) || (got = op.TryAcquire()); });
  waiting_on_ui_ = false;
  if (!got) enable_controls(true);
  return got;
}

bool WorkerJobStarter::Start(const std::function<bool()>& launch, const std::atomic<bool>* give_up) {
  Globals& gl = g();
  if (!TakeOperationLock(give_up)) return false;
  enable_controls(false);
  if (launch()) return true;
  gl.CS_OP.Release();
  enable_controls(true);
  return false;
}

bool WorkerJobStarter::StartBackup(BackupJob job) {
  return Start([&] {
    if (job.SelectDefinition)
      run_on_ui([id = job.SelectDefId] {
        if (TBRDef* def = g().current_bdef) def->LoadDefinitions(id);
      });
    job.Definition = snapshot_current_definition();
    // The definition asked for may have been deleted while CS_OP was awaited; the
    // list then selects another one, which must not be backed up in its place.
    if (job.SelectDefinition && job.Definition.DefId != job.SelectDefId) return false;
    if (job.Operation != JOB_CONTINUE) job.NewCopyOperation = job.Operation;
    job.Operation = resolve_backup_operation(job, job.Definition);
    if (job.Started) job.Started();
    return launchers_.backup && launchers_.backup(job);
  }, job.GiveUpWhen);
}

bool WorkerJobStarter::StartScheduleSync(ScheduleSyncJob job) {
  return Start([&] { return launchers_.schedule_sync && launchers_.schedule_sync(job); });
}

bool WorkerJobStarter::StartRestore(RestoreJob job) {
  return Start([&] {
    job.Definition = snapshot_current_definition();
    return launchers_.restore && launchers_.restore(job);
  });
}

bool WorkerJobStarter::StartDeletion(DeleteJob job) {
  return Start([&] {
    job.Definition = snapshot_current_definition();
    return launchers_.deletion && launchers_.deletion(job);
  });
}

bool WorkerJobStarter::StartConfigBackup() {
  return Start([&] { return launchers_.config_backup && launchers_.config_backup(); });
}

bool WorkerJobStarter::StartConfigRestore() {
  return Start([&] { return launchers_.config_restore && launchers_.config_restore(); });
}

bool WorkerJobStarter::StartUpdateCheck() {
  return Start([&] { return launchers_.update_check && launchers_.update_check(); });
}

bool WorkerJobStarter::StartSupportMail(SupportMail mail) {
  return Start([&] { return launchers_.support_mail && launchers_.support_mail(mail); });
}

CancelCheck WorkerJobStarter::CheckCancel() { return job_slots().CheckCancel(); }

void WorkerJobStarter::CancelRunning() { job_slots().CancelRunning(); }

}  // namespace brisko
