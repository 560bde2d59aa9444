// The block's analysis: every item is decided on a pool of worker threads, and the
// backup thread shows each item's lines in block order as soon as it is decided.
#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "jobs/backup_item_analysis.h"
#include "jobs/backup_thread.h"
#include "platform/ordered_workers.h"
#include "platform/work_budget.h"
#include "platform/worker_pool.h"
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

// The items of the block decided on threads, each once its answer is in.
class TBackupThread::BlockAnalysis {
 public:
  BlockAnalysis(TBackupThread& t, size_t threads)
      : session_(t.Session),
        names_(t.Session.Block.Names()),
        lines_(names_.size()),
        signatures_(SIGNATURES_AT_ONCE),
        workers_(threads > 0 ? t.AnalysisPool() : nullptr, names_.size(), threads, [this](size_t i) { Decide(i); },
                 [&t] { return t.Terminated(); }) {}

  size_t Count() const { return names_.size(); }
  // The item's lines once it is decided; nullptr when it never will be.
  const std::vector<AnalysisLine>* Lines(size_t i) { return workers_.WaitFor(i) ? &lines_[i] : nullptr; }
  void Stop() { workers_.Stop(); }

 private:
  void Decide(size_t i) {
    if (!session_.Arrivals.Wait(i)) return;
    BlockItem& item = session_.BlockItems[i];
    WorkBudget::Share held = signatures_.Take(signature_bytes(item));
    lines_[i] = analyze_block_item(item, names_[i]);
  }

  BackupSession& session_;
  const std::vector<std::string> names_;
  std::vector<std::vector<AnalysisLine>> lines_;
  WorkBudget signatures_;
  OrderedWorkers workers_;
};

WorkerPool* TBackupThread::AnalysisPool() {
  if (analysis_pool_tried_) return analysis_pool_.get();
  analysis_pool_tried_ = true;
  try {
    analysis_pool_ = std::make_unique<WorkerPool>(AnalysisThreads);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return analysis_pool_.get();
}

bool TBackupThread::SendBlockAndAnalyze() {
  // Where the last block had deltas, this one likely has too: their threads start
  // now and take each item as its answer comes, while the server still answers the
  // rest. Otherwise (a full copy) the items are decided once all answers are in.
  std::unique_ptr<BlockAnalysis> early;
  if (deltas_expected_) {
    Session.Arrivals.Expect();
    early = std::make_unique<BlockAnalysis>(*this, AnalysisThreads);
  }
  const bool answered = RunOperation(true, OP_SEND_NAMES);
  Session.Arrivals.Close();
  if (!answered || Stopped()) return false;
  deltas_expected_ = DeltasInBlock() > 0;
  if (early)
    ShowAnalysis(*early);
  else
    AnalyzeAnswers();
  return !Stopped();
}

size_t TBackupThread::DeltasInBlock() const {
  size_t deltas = 0;
  for (int32_t i = 0; i < Session.Block.BlockCount; ++i) deltas += Session.BlockItems[i].Answer == REPLY_OK;
  return deltas;
}

void TBackupThread::AnalyzeAnswers() {
  // Only a delta is worth a thread; the rest (attributes and time) the backup thread
  // reads itself, so a block of a full copy starts none.
  BlockAnalysis analysis(*this, std::min(AnalysisThreads, DeltasInBlock()));
  ShowAnalysis(analysis);
}

void TBackupThread::ShowAnalysis(BlockAnalysis& analysis) {
  Log(LOG_STAMPED, clBlue, 0, "Analizando respuestas ...");
  // The deltas may take long with no exchange: keep the session alive meanwhile.
  keepalive_switch(true, true);
  for (size_t i = 0; i < analysis.Count(); ++i) {
    const std::vector<AnalysisLine>* lines = Terminated() ? nullptr : analysis.Lines(i);
    if (!lines) {
      analysis.Stop();
      keepalive_switch(false);
      return;
    }
    ItemCursor = &Session.BlockItems[i];
    ShowAnalysisLines(*lines);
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
