#pragma once
// What one name of a block becomes once the server has answered: its attributes
// and time for the task list, and for a file with a stored version, a delta, an
// identical file, or the whole file again. It runs on any thread: it touches only
// the item's own temporary files and task entry, and keeps its status lines for
// the backup thread, which shows the block's lines in block order.
#include <string>
#include <vector>

#include "core/window_services.h"
#include "protocol/backup_block.h"

namespace brisko {

struct AnalysisLine {
  // The delta's own failure goes straight to the window; the rest through the
  // backup thread's log.
  bool direct = false;
  int mode = 0;
  TColor colour = clBlack;
  int to_file = 0;
  std::string text;  // formatted as the thread's log formats it
};

std::vector<AnalysisLine> analyze_block_item(BlockItem& item, const std::string& name);

}  // namespace brisko
