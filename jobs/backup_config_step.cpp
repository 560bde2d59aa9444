// The backup run's configuration step: the configuration backup inside the run's
// session, and what its outcome means for the run.
#include "jobs/backup_thread.h"
#include "jobs/cfg_backup_thread.h"

namespace brisko {

TBackupThread::CfgOutcome TBackupThread::RunConfigBackup() {
  std::unique_ptr<TCfgBackupThread> cfg = run_config_backup_step(true);
  if (cfg->RetryWanted) return CfgOutcome::RetryWanted;
  if (cfg->Failed) return CfgOutcome::Aborted;
  return CfgOutcome::Done;
}

}  // namespace brisko
