#pragma once
// TBackupThread: one backup of a definition inside one server session. This part
// holds what the walk needs: running one exchange, the analysis of a block's
// answers, the walk over the definition's items with its blocks of names, and the
// quota checks. The run from login to logout builds on it.
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bdef.h"
#include "core/window_services.h"
#include "platform/thread.h"
#include "protocol/backup_block.h"

namespace brisko {

class TBackupThread : public TThread {
 public:
  // Works on def (the current definition when null): its items, filters and files.
  explicit TBackupThread(TBRDef* def = nullptr);
  ~TBackupThread() override;

  int32_t LogMode = 0;
  TColor LogColour = clBlack;
  uint8_t LogToFile = 0;
  char LogText[4096] = {};

  uint32_t Operation = JOB_FULL;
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

  // Status line (printf format; "%%" shows as "%").
  void Log(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

  // Runs one exchange with the run's session as its argument. false when it did not
  // complete: a failure closes the connection and the history, and asks for a new
  // attempt when the step is retryable; a cancel leaves the ending to the run.
  bool RunOperation(bool retryable, uint32_t operation);

  // Decides, name by name, what the block's task list says (keep-alive on meanwhile).
  void AnalyzeAnswers();

  // Walks every item of the definition, sends the last block and closes the history.
  void ProcessItems();
  // One path: a file, or a folder ending in '/', walked depth-first.
  void ProcessItem(const std::string& path);

  // The report mail of a quota warning (the text logged by the report is in Report).
  virtual void SendNotification(const std::string& subject);
  std::string Report;

  bool QuotaLeft() const;
  bool Stopped() const { return Terminated() || RunAborted; }

 protected:
  // Walks the items of a backup its creator has opened.
  void Execute() override;

 private:
  enum class Kind { Folder, File, LinkedFolder, Unusable };
  void SyncLog();
  void AnalyzeItem(BlockItem& item, const std::string& name);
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
};

}  // namespace brisko
