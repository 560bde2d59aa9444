#pragma once
// The program's job starter. Each kind of job is launched by the code of its worker
// (program_job_launchers gathers them); a kind left without a launcher (as in a
// test's starter) cannot be started, and its start fails the way every failed start
// does.
#include <functional>

#include "core/job_requests.h"

namespace brisko {

// Each launcher runs with CS_OP held and the command controls disabled, with the
// job's copies filled in. It returns true once its worker has the job (the worker
// then owns CS_OP and the controls until its job ends), false when no worker could
// be started.
struct JobLaunchers {
  std::function<bool(const BackupJob&)> backup;
  std::function<bool(const ScheduleSyncJob&)> schedule_sync;
  std::function<bool(const RestoreJob&)> restore;
  std::function<bool(const DeleteJob&)> deletion;
  std::function<bool()> config_backup;
  std::function<bool()> config_restore;
  std::function<bool()> update_check;
  std::function<bool(const SupportMail&)> support_mail;
};

// The launchers of every worker: the program's starter is made with them.
JobLaunchers program_job_launchers();

class WorkerJobStarter final : public JobStarter {
 public:
  WorkerJobStarter() = default;
  explicit WorkerJobStarter(JobLaunchers launchers) : launchers_(std::move(launchers)) {}

  JobLaunchers& Launchers() { return launchers_; }

  bool StartBackup(BackupJob job) override;
  bool StartScheduleSync(ScheduleSyncJob job) override;
  bool StartRestore(RestoreJob job) override;
  bool StartDeletion(DeleteJob job) override;
  bool StartConfigBackup() override;
  bool StartConfigRestore() override;
  bool StartUpdateCheck() override;
  bool StartSupportMail(SupportMail mail) override;

  CancelCheck CheckCancel() override;
  void CancelRunning() override;

 private:
  // CS_OP, the controls off, then launch; a launch that fails gives both back.
  bool Start(const std::function<bool()>& launch, const std::atomic<bool>* give_up = nullptr);
  // Takes CS_OP; false when give_up was set first, or on the window's thread when
  // another start is already waiting there.
  bool TakeOperationLock(const std::atomic<bool>* give_up);

  JobLaunchers launchers_;
  bool waiting_on_ui_ = false;  // a start waits for CS_OP on the window's thread
};

// The operation a backup runs on a definition with these files: the scheduler's and
// the listener's rules over what was asked.
uint32_t resolve_backup_operation(const BackupJob& job, const DefinitionSnapshot& def);

}  // namespace brisko
