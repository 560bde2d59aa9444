#pragma once
// TDeleteThread: deletes stored copies on the server and keeps the local history in
// step. Mode 12 deletes one full copy with the incremental copies on it, mode 6 a
// whole definition (every full copy, oldest first, then the definition itself,
// then its local files), each a job of its own that also backs up the
// configuration. Mode 14 deletes the oldest full copy of a running backup's
// definition, on that backup's connection.
#include <cstdint>
#include <optional>
#include <string>

#include "core/job_requests.h"
#include "core/window_services.h"
#include "jobs/job_thread.h"

namespace brisko {

class TDeleteThread : public TJobThread {
 public:
  // Modes 6 and 12: the job as the starter filled it, with CS_OP held and the
  // controls off; the worker gives both back when it ends. Mode 14: job.Mode is
  // DELETE_OLDEST_FULL, job.Definition.BackupsPath the backup's history and
  // job.RunningChain the backup's own copy.
  explicit TDeleteThread(DeleteJob job);

  uint32_t Mode = DELETE_BACKUP;
  // Mode 14: the oldest copy went from the server and from the history.
  bool Deleted = false;
  // The job ended before its closing line (a failed exchange or a cancel).
  bool Aborted = false;

 protected:
  void Execute() override;
  bool EndedByCancel() override;
  std::optional<bool> ExchangeFailed() override;
  void EndAborted() override;

 private:
  void DeleteOldest();
  void DeleteSelected();
  void DeleteDefinition();
  // Cuts the chain from the history; false (after a red line) when the history
  // could not be rewritten.
  bool RemoveChain(uint64_t chain);
  void DeleteResumeFileOfRecord();
  bool BackupConfiguration();
  void Cancelled();
  void Abort();
  void Finish();
  void SetRunning(bool running);
  void SyncEnableControls();
  // The tool bar's Cancelar stays off for the whole deletion, in every mode.
  void SyncDisableCancel();
  void SyncEnableCancel();

  DeleteJob job_;
};

// The pruning inside a backup (services().delete_oldest_full): mode 14 on the history at
// backups_path, sparing the running backup's chain, waited for; false when nothing
// was deleted, which ends the pruning.
bool delete_oldest_full_copy(const std::string& backups_path, uint64_t running_chain);

// The deletion job of the window's commands, launched with CS_OP held and the
// controls off: a self-freeing worker in delete_thread. false when none could be
// made.
bool launch_deletion(const DeleteJob& job);

}  // namespace brisko
