#pragma once
// TBackupMonitorThread: carries one backup from its start to its end. It clears
// the status window, writes the banner and runs the backup, once more for each
// attempt that asks for a retry (continuing the interrupted copy when it can), up
// to eleven runs; then it gives the controls back and releases CS_OP, which the
// starter of the backup took. An attempt that ended on a file of its own that could
// not be read went on past that file: the run after it is not counted.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/job_requests.h"
#include "core/window_services.h"
#include "jobs/backup_thread.h"
#include "jobs/job_thread.h"

namespace brisko {

// Retries after the first run.
constexpr int MAX_BACKUP_RETRIES = 10;

class TBackupMonitorThread : public TJobThread {
 public:
  // Works on def (the current definition when null).
  explicit TBackupMonitorThread(TBRDef* def = nullptr);

  // Stops the backup: no further attempt, the attempt in its slot and the exchange
  // in progress.
  void Cancel() override;

  uint32_t Operation = JOB_FULL;
  // The copy asked for when Operation is JOB_CONTINUE (see TBackupThread).
  uint32_t NewCopyOperation = JOB_FULL;
  // The definition as its job started; without it the current one's files.
  std::optional<DefinitionSnapshot> Definition;
  // Makes each run's worker; tests put their own here.
  std::function<std::unique_ptr<TBackupThread>()> MakeRun;

  // How many runs were made, and whether the last one still asked for a retry.
  int Runs = 0;
  bool GaveUp = false;
  // The copy's record and the definition's full copies, carried from each attempt
  // to the next.
  BackupRecord current_backup;
  uint32_t full_copy_count = 0;

 protected:
  void Execute() override;

 private:
  // The operation of attempt `attempt`; a retry is headed with its number n when
  // it counts against the limit.
  uint32_t OperationFor(int attempt, int n, bool counted);
  void MarkRefused(const std::string& path, uint64_t chain);
  bool Resumable();

  TBRDef* def_;
};

}  // namespace brisko
