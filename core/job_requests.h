#pragma once
// The requests for work (BackupJob, RestoreJob, DeleteJob, ...) and the JobStarter
// interface that takes them: the window's commands, the scheduler and the
// remote-launch listener start every job through the one that start-up installs.
//
// Every start takes CS_OP (waiting while another operation holds it; on the window's
// thread the window keeps serving its events and hand-overs, its commands off),
// disables the command controls and hands its worker a copy of what the job works
// on, so that nothing done meanwhile to the current definition or to the window's
// selections changes a job that has started.
// From then on the worker holds CS_OP: it releases it and re-enables the controls when
// its job ends, and never takes CS_OP again itself. A start that fails releases CS_OP,
// re-enables the controls and returns false.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/globals.h"

namespace brisko {

struct RestoreNode;

// Operations of the backup worker.
constexpr uint32_t JOB_FULL = 1;
constexpr uint32_t JOB_INCREMENTAL = 2;
constexpr uint32_t JOB_SYNC_SCHEDULE = 4;
constexpr uint32_t JOB_CONTINUE = 13;

// Modes of the restore worker.
constexpr uint32_t RESTORE_BACKUP = 1;
constexpr uint32_t RESTORE_DIRECTORY = 3;
constexpr uint32_t RESTORE_FILES = 4;
constexpr uint32_t RESTORE_BROWSE_NODE = 5;

// Modes of the deletion worker. The oldest-full mode runs inside a backup, under
// the backup's hold of CS_OP, and is not started here.
constexpr uint32_t DELETE_DEFINITION = 6;
constexpr uint32_t DELETE_BACKUP = 12;
constexpr uint32_t DELETE_OLDEST_FULL = 14;

// The current definition as it stood when its job started.
struct DefinitionSnapshot {
  std::string Name;
  uint32_t DefId = 0;
  uint32_t MaxFullCopies = 0;
  std::string ItemsPath;
  std::string BackupsPath;
  std::string SchedPath;
  std::string FiltersPath;
  std::string PosPath;
};

// A copy of the current definition, read on the window's thread (where it changes),
// with its server id from the definition list.
DefinitionSnapshot snapshot_current_definition();

struct BackupJob {
  // JOB_FULL, JOB_INCREMENTAL or JOB_CONTINUE.
  uint32_t Operation = JOB_FULL;
  // The copy asked for when Operation is JOB_CONTINUE: made instead when there turns
  // out to be no interrupted copy to continue. The start sets it from Operation.
  uint32_t NewCopyOperation = JOB_FULL;
  // Scheduler and listener: the definition with this server id becomes the current
  // one once CS_OP is held, before the copy is taken; the start fails when no
  // definition carries that id any more.
  bool SelectDefinition = false;
  uint32_t SelectDefId = 0;
  // Scheduler and listener: a definition without history (or whose history cannot
  // be examined) gets a full copy whatever was asked.
  bool FullWithoutHistory = false;
  // Listener: with a history, a resume file continues the interrupted copy.
  bool ContinueWhenResumable = false;
  // Scheduler and listener wait for the whole backup; the window's frees itself.
  bool WaitForEnd = false;
  // Scheduler: once this is set, the wait for CS_OP is given up and the start fails,
  // so that a rebuild of the queue (whose caller may hold CS_OP) can end it.
  const std::atomic<bool>* GiveUpWhen = nullptr;
  // Scheduler and listener: run on the starting thread once CS_OP is held and the
  // definition chosen, right before the backup's worker is started.
  std::function<void()> Started;
  // Filled by the start.
  DefinitionSnapshot Definition;
};

// The registration run: logs in (which registers new definitions), logs out and
// rebuilds the schedule queue.
struct ScheduleSyncJob {
  bool WaitForEnd = false;
};

// One file version chosen in the restore file list.
struct RestoreFileChoice {
  std::string Path;
  uint64_t VersionId = 0;
  uint64_t BackupStamp = 0;
  uint32_t Size = 0;
  uint32_t Attributes = 0;
  uint32_t Time = 0;
};

struct RestoreJob {
  uint32_t Mode = RESTORE_BACKUP;
  // The stored copy chosen in the history.
  BackupRecord Record;
  // Modes 3 to 5: the path of the folder selected in the restore tree (the node a
  // browse lists).
  std::string Prefix;
  // Mode 4: the versions selected in the file list, in list order.
  std::vector<RestoreFileChoice> Files;
  // Mode 5: nodes of g().views.ResDir: the one listed entries go under and the one
  // whose files are shown afterwards. A node the tree no longer holds by then is
  // left alone.
  RestoreNode* TreeRoot = nullptr;
  RestoreNode* ListNode = nullptr;
  std::string Destination;
  // The mode's antivirus box was checked.
  bool Scan = false;
  // Filled by the start.
  DefinitionSnapshot Definition;
};

struct DeleteJob {
  // DELETE_DEFINITION or DELETE_BACKUP.
  uint32_t Mode = DELETE_BACKUP;
  // DELETE_BACKUP: the history record chosen; without one nothing is deleted.
  bool HasRecord = false;
  BackupRecord Record;
  // DELETE_OLDEST_FULL: the chain of the running backup, which is never deleted.
  uint64_t RunningChain = 0;
  // Filled by the start.
  DefinitionSnapshot Definition;
};

struct SupportMail {
  std::string Subject;
  std::string From;
  std::string Body;
};

// What the cancel command finds running.
enum class CancelCheck {
  NothingRunning,
  ConfigBackupRunning,  // refused: the configuration backup must end on its own
  MailRunning,          // refused: the mail must end on its own
  JobRunning,           // a backup, restore or deletion that can be asked to stop
};

class JobStarter {
 public:
  virtual ~JobStarter() = default;

  virtual bool StartBackup(BackupJob job) = 0;
  virtual bool StartScheduleSync(ScheduleSyncJob job) = 0;
  virtual bool StartRestore(RestoreJob job) = 0;
  virtual bool StartDeletion(DeleteJob job) = 0;
  virtual bool StartConfigBackup() = 0;
  virtual bool StartConfigRestore() = 0;
  virtual bool StartUpdateCheck() = 0;
  virtual bool StartSupportMail(SupportMail mail) = 0;

  // What the cancel command finds now (read under CS_THREADS).
  virtual CancelCheck CheckCancel() = 0;
  // Under CS_THREADS: asks the backup's monitor to stop, else the first set slot of
  // the backup, restore and deletion workers, in that order: that worker (with the
  // exchange it runs) when its running flag is set, else the exchange in progress.
  // Nothing when no slot is set. Waits for nothing.
  virtual void CancelRunning() = 0;
};

// The installed starter (services().starter). Without one every start refuses at once,
// taking nothing and changing nothing, and Cancel finds nothing running.
JobStarter& job_starter();

}  // namespace brisko
