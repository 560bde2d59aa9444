// The block's analysis: every item is decided on a pool of worker threads, and the
// backup thread shows each item's lines in block order as soon as it is decided.
#include <vector>

#include "core/log.h"
#include "core/ordered_workers.h"
#include "jobs/backup_item_analysis.h"
#include "jobs/backup_thread.h"
#include "protocol/comm_thread.h"

namespace brisko {

void TBackupThread::AnalyzeAnswers() {
  Log(LOG_STAMPED, clBlue, 0, "Analizando respuestas ...");
  // The deltas may take long with no exchange: keep the session alive meanwhile.
  keepalive_switch(true, true);
  const std::vector<std::string> names = Session.Block.Names();
  std::vector<std::vector<AnalysisLine>> lines(names.size());
  {
    OrderedWorkers workers(
        names.size(), AnalysisThreads,
        [&](size_t i) { lines[i] = analyze_block_item(Session.BlockItems[i], names[i]); },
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
