// The block's analysis: every item is decided on a pool of worker threads, and the
// backup thread shows each item's lines in block order as soon as it is decided.
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "jobs/backup_item_analysis.h"
#include "jobs/backup_thread.h"
#include "platform/ordered_workers.h"
#include "platform/work_budget.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"

namespace brisko {

namespace {

// A delta holds its stored version's signature in memory (with librsync's copy and
// hash table, a few times its size): the workers together hold at most this much
// signature, so memory does not grow with the number of threads.
constexpr uint64_t SIGNATURES_AT_ONCE = 16u << 20;

// The signature's size as the server makes it (2048-byte blocks, 12 bytes each).
uint64_t signature_bytes(const BlockItem& item) {
  if (item.Answer != REPLY_OK) return 0;
  return 12 + 12 * ((static_cast<uint64_t>(item.StoredSize) + 2047) / 2048);
}

}  // namespace

void TBackupThread::AnalyzeAnswers() {
  Log(LOG_STAMPED, clBlue, 0, "Analizando respuestas ...");
  // The deltas may take long with no exchange: keep the session alive meanwhile.
  keepalive_switch(true, true);
  const std::vector<std::string> names = Session.Block.Names();
  std::vector<std::vector<AnalysisLine>> lines(names.size());
  WorkBudget signatures(SIGNATURES_AT_ONCE);
  // Only a delta is worth a thread; the rest (attributes and time) the backup thread
  // reads itself, so a block of a full copy starts none.
  size_t deltas = 0;
  for (size_t i = 0; i < names.size(); ++i) deltas += Session.BlockItems[i].Answer == REPLY_OK;
  {
    OrderedWorkers workers(
        names.size(), std::min(AnalysisThreads, deltas),
        [&](size_t i) {
          BlockItem& item = Session.BlockItems[i];
          WorkBudget::Share held = signatures.Take(signature_bytes(item));
          lines[i] = analyze_block_item(item, names[i]);
        },
        [this] { return Terminated(); });
    for (size_t i = 0; i < names.size(); ++i) {
      if (Terminated() || !workers.WaitFor(i)) {
        workers.Stop();
        keepalive_switch(false);
        return;
      }
      ItemCursor = &Session.BlockItems[i];
      ShowAnalysisLines(lines[i]);
    }
  }
  keepalive_switch(false);
  Log(LOG_CONTINUE, clGreen, 0, " OK");
}

void TBackupThread::ShowAnalysisLines(const std::vector<AnalysisLine>& lines) {
  for (const AnalysisLine& l : lines) {
    if (l.direct)
      status_log(l.mode, l.colour, l.to_file, "%s", l.text.c_str());
    else
      Log(l.mode, l.colour, l.to_file, "%s", l.text.c_str());
  }
}

}  // namespace brisko
