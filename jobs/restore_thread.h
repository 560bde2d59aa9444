#pragma once
// TRestoreThread: one restore job in a session of its own: a whole stored copy, one
// folder of it, chosen file versions, or the listing of one node of the restore
// browser. The job starter's restore launcher makes it; it holds CS_OP from its
// start to its end and gives it back, with the controls, when it ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/job_requests.h"
#include "core/restore_tree.h"
#include "core/window_services.h"
#include "jobs/job_thread.h"
#include "protocol/restore_ops.h"

namespace brisko {

class TRestoreThread : public TJobThread {
 public:
  explicit TRestoreThread(RestoreJob job);
  ~TRestoreThread() override;

  uint32_t Mode = RESTORE_BACKUP;
  RestoreNode* TreeRoot = nullptr;
  RestoreNode* ListNode = nullptr;
  RestoreItem* Current = nullptr;
  RestoreItem OwnItem;
  char DestBuffer[260] = {};
  // The listing's ids and prefix, handed to each exchange.
  RestoreRequest Request;

  // Entries refused for their path (outside the destination, or too long).
  uint32_t RefusedPaths = 0;
  // The job has ended (aborted or cancelled): nothing more runs.
  bool Ended = false;

  // One exchange on the current entry; false when the job has ended with it (after
  // a retry when allowed).
  bool RunOperation(bool retry, uint32_t operation);
  void RestoreEntry();
  void RestoreAll();
  void RestoreSelected();
  void BuildTree();

 protected:
  void Execute() override;
  bool EndedByCancel() override;
  std::optional<bool> ExchangeFailed() override;
  void EndAborted() override;

 private:
  enum class ListEnd { Empty, Used, Stopped };
  // Takes the list file's records from its end, each handed to fn, cutting the file
  // behind it; the file goes once it is used up.
  ListEnd ConsumeList(const std::function<void(RestoreItem&)>& fn);
  bool DestinationOf(const std::string& path);
  void RestoreFolder(const std::string& dest);
  bool MayOverwrite(const std::string& dest);
  void ApplyFolderAttributes();
  void Scan();
  void Finish();
  void Cancelled();

  RestoreJob job_;
  std::string destination_;
  bool overwrite_yes_ = false, overwrite_all_ = false, overwrite_no_ = false, overwrite_none_ = false;
  // Folders restored in this job, given their attributes once their content is in.
  std::vector<std::pair<std::string, uint32_t>> folders_;
  // Bodies refused before the exchange in progress began.
  uint32_t refused_before_ = 0;
  // Local failures counted before it began.
  uint32_t local_failures_before_ = 0;
};

// The job starter's restore launcher: the worker made, in restore_thread, running.
bool launch_restore(const RestoreJob& job);

}  // namespace brisko
