#pragma once
// TBackupThread: one backup of a definition inside one server session, from the
// login to the logout (full, incremental or continued copy), and the short
// registration run (login, logout, schedule queue rebuilt). Its monitor runs it
// once per attempt and reads RetryRequested.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/job_requests.h"
#include "core/window_services.h"
#include "jobs/job_thread.h"
#include "protocol/backup_block.h"

namespace brisko {

class WorkerPool;

struct AnalysisLine;

// Said in place of the quota's figures when the server's record cannot be right.
constexpr const char* QUOTA_NOT_SHOWABLE =
    "El servidor envió un estado de cuota no válido (más espacio usado que el total).";

class TBackupThread : public TJobThread {
 public:
  // Works on def (the current definition when null): its items, filters and files.
  explicit TBackupThread(TBRDef* def = nullptr);
  ~TBackupThread() override;

  // The definition's name and files as its job started, in place of def's.
  void UseDefinition(const DefinitionSnapshot& d);


  uint32_t Operation = JOB_FULL;
  // The copy asked for when Operation is JOB_CONTINUE (JOB_FULL or JOB_INCREMENTAL):
  // made instead when the history holds no interrupted copy.
  uint32_t NewCopyOperation = JOB_FULL;
  // The resume file's path while a continued copy still looks for its resume point.
  std::optional<std::string> ResumePath;
  // Block fields, the run's counters, the open history and the definition's files.
  BackupSession Session;
  BlockItem* ItemCursor = nullptr;
  uint8_t DisableWindowAtStart = 0;
  uint8_t RetryRequested = 0;
  // Set when an exchange failed: the run is over (RetryRequested tells whether to
  // repeat it).
  bool RunAborted = false;
  // The items file could not be read: nothing was walked.
  bool WalkFailed = false;
  // The run reached its closing line (complete, or ended by an exhausted quota).
  bool Completed = false;
  // The definition's items file.
  std::string ItemsPath;

  // Runs one exchange with the run's session as its argument. false when it did not
  // complete: a failure closes the connection and the history, and asks for a new
  // attempt when the step is retryable; a cancel leaves the ending to the run.
  bool RunOperation(bool retryable, uint32_t operation);

  // Sends the block of names and decides what its task list says; false when the
  // run must stop.
  bool SendBlockAndAnalyze();
  // Decides, name by name, what the block's task list says once every answer is in
  // (keep-alive on meanwhile).
  void AnalyzeAnswers();
  // Threads deciding a block's items at once (0: the backup thread alone).
  size_t AnalysisThreads;

  // Walks every item of the definition, sends the last block and closes the history.
  void ProcessItems();
  // One path: a file, or a folder ending in '/', walked depth-first.
  void ProcessItem(const std::string& path);

  // Statistics and summary.
  void ResetStatistics();
  void LogSummary();
  // Mails Report under subject when the mailing list is not empty; returns when the
  // mail has been sent or has failed.
  virtual void SendNotification(const std::string& subject);
  // The text of the last report (quota warning, exhausted quota, summary) as the
  // run logged it: what its notification mails.
  std::string Report;

  bool QuotaLeft() const;
  bool Stopped() const { return Terminated() || RunAborted; }

 protected:
  void Execute() override;
  // Counts the line's characters and adds it to the report being built.
  void Logged() override;

  // What the configuration backup inside the session reports.
  enum class CfgOutcome { Done, Aborted, RetryWanted };
  // The configuration backup inside the session (a TCfgBackupThread run and
  // waited for here).
  virtual CfgOutcome RunConfigBackup();
  // The antivirus scan of the definition's items before the copy, when it is on
  // for the definition.
  virtual void ScanBeforeCopy();
  // The last scan found infected files.
  virtual bool VirusFound();
  // The schedule queue rebuilt from every registered definition, and shown.
  virtual void RebuildScheduleQueue();

 private:
  void ExecuteBackup();
  void ExecuteScheduleSync();
  void BeginRun();
  void EndRun();
  bool CancelCheck();
  // The closing lines of a run that failed without a retry.
  void LogAborted();
  void CancelEnding();
  bool OpenBackup();
  // A retryable opening step, then the cancel check; false when the run is over.
  bool Step(uint32_t operation);
  bool PrepareRun();
  void StartNewChainAfterRefusals();
  void DropRefusedChain();
  bool MendHistory();
  enum class PosRead { Read, Missing, Damaged };
  PosRead ReadPosFile();
  void ContinueWithoutPosFile(bool told);
  bool ResumeCopy();
  bool LoadDefinitionId();
  bool ConfigBackupInSession();
  void ConfigBackupAfterClosing();
  void CloseHistory(bool quota_left);
  // Prunes the definition's surplus full copies, counting those gone.
  void PruneFullCopies();
  uint64_t OldestChainId();
  bool OwnsLastRecord();
  void ClosingLine();
  void ShutdownAfterCopy();
  void SetRunning(bool running);
  void RunSync(const std::function<void()>& fn);
  enum class Kind { Folder, File, LinkedFolder, LinkLoop, Unusable };
  static Kind Classify(int at, const char* name);
  void LinkNotFollowed(const std::string& path, bool to_folder);
  class BlockAnalysis;
  // The threads that decide every block of the run, started with the first block
  // that needs them; null when none could start (each block then starts its own).
  WorkerPool* AnalysisPool();
  std::unique_ptr<WorkerPool> analysis_pool_;
  bool analysis_pool_tried_ = false;
  // The block's items with a stored version to compare against.
  size_t DeltasInBlock() const;
  // Shows each item's lines in block order as the analysis decides it.
  void ShowAnalysis(BlockAnalysis& analysis);
  void ShowAnalysisLines(const std::vector<AnalysisLine>& lines);
  void WalkItems();
  void ProcessFolder(const std::string& path, Kind kind);
  void ProcessFile(const std::string& path, Kind kind);
  void ProcessEntry(const std::string& path, Kind kind);
  bool ResumeFound(const std::string& path);
  bool PathTooLong(const std::string& path, bool folder);
  void Exclusion(const FilterRecord& f, const std::string& path, bool folder);
  void AddName(const std::string& path);
  bool SendCurrentBlock();
  void QuotaChecks();
  void QuotaWarning();
  void QuotaExhausted();
  void BeginReport();
  void EndReport();

  TBRDef* def_;
  bool reporting_ = false;
  // The last block had items to compare: the next one's analysis starts with its
  // exchange.
  bool deltas_expected_ = true;
  // Records in the history when the backup was opened (-1 before), and whether
  // this run took the last record as its own (a continued copy).
  int64_t records_at_open_ = -1;
  bool record_read_ = false;
  // The history's last whole record as the run began, and the resume point of a
  // continued copy when it could be trusted.
  std::optional<BackupRecord> history_last_;
  std::optional<PosPoint> pos_;
  // The last run's every attempt was refused at the opening: a new full copy that
  // replaces no other is made.
  bool new_chain_ = false;
  // The history has been closed: a cancel no longer touches it.
  bool history_closed_ = false;
  // Characters this run has written to the status window (LogStart, LogEnd).
  uint64_t log_chars_ = 0;
};


}  // namespace brisko
