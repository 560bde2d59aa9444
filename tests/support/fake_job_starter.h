#pragma once
// A job starter for tests of the commands, the scheduler and the listener: it keeps
// every call with the job as the real starter would hand it over (the definition
// copied at the call) and answers as told. It takes no lock and touches no control.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/job_requests.h"

namespace brisko::test {

class FakeJobStarter : public JobStarter {
 public:
  bool StartBackup(BackupJob job) override {
    job.Definition = snapshot_current_definition();
    bool ok = Keep("backup", backups, job);
    if (ok && job.Started) job.Started();
    if (on_backup) on_backup(job);
    return ok;
  }
  bool StartScheduleSync(ScheduleSyncJob job) override {
    bool ok = Keep("sync", syncs, job);
    if (on_sync) on_sync(job);
    return ok;
  }
  bool StartRestore(RestoreJob job) override {
    job.Definition = snapshot_current_definition();
    return Keep("restore", restores, job);
  }
  bool StartDeletion(DeleteJob job) override {
    job.Definition = snapshot_current_definition();
    return Keep("delete", deletions, job);
  }
  bool StartConfigBackup() override { return Note("cfg-backup"); }
  bool StartConfigRestore() override { return Note("cfg-restore"); }
  bool StartUpdateCheck() override { return Note("update"); }
  bool StartSupportMail(SupportMail mail) override { return Keep("mail", mails, mail); }
  CancelCheck CheckCancel() override {
    std::lock_guard<std::mutex> l(m);
    return cancel_check;
  }
  void CancelRunning() override { Note("cancel"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> l(m);
    return calls;
  }

  // Set before the calls: what every start answers, what Cancel finds.
  bool accept = true;
  CancelCheck cancel_check = CancelCheck::NothingRunning;
  // Run inside the start once the call is kept: a test holds a job that its caller
  // waits for there, or plays the server that registers a definition.
  std::function<void(const BackupJob&)> on_backup;
  std::function<void(const ScheduleSyncJob&)> on_sync;

  // Read after the calls have returned.
  std::vector<BackupJob> backups;
  std::vector<ScheduleSyncJob> syncs;
  std::vector<RestoreJob> restores;
  std::vector<DeleteJob> deletions;
  std::vector<SupportMail> mails;

 private:
  template <typename Job>
  bool Keep(const char* kind, std::vector<Job>& list, const Job& job) {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(kind);
    list.push_back(job);
    return accept;
  }
  bool Note(const char* kind) {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(kind);
    return accept;
  }

  mutable std::mutex m;
  std::vector<std::string> calls;
};

}  // namespace brisko::test
