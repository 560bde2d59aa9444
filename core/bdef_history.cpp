// The history view of the current definition: TBRDef's history methods, the view
// side of history_file.
#include "core/bdef.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/format.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

void TBRDef::LoadHistory() {
  // The interrupted backup's record, when there is a readable one.
  BackupRecord resume;
  bool have_resume = false;
  struct stat st;
  if (!PosPath.empty() && stat(PosPath.c_str(), &st) == 0) {
    RecordRead rd = read_backup_record(PosPath, 0, resume);
    have_resume = rd.ok;
    // Unreadable: shown as no resume file, and kept for a look by hand.
    if (!rd.ok)
      status_log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", PosPath.c_str(),
                 read_error_text(rd.error));
  }

  full_copy_count = 0;
  run_on_ui([] {
    g().views.ResFiles.Clear();
    g().views.ResDir.Clear();
    services().ws->ViewChanged(View::RestoreBrowser);
  });
  if (!HasDefinitions() || BackupsPath.empty()) return;

  auto history = read_history(BackupsPath);
  if (history.error) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s) (%s).", BackupsPath.c_str(), errno_text_of(history.error));
    run_on_ui([&] {
      HistorV->Clear();
      services().ws->ViewChanged(View::History);
    });
    return;
  }
  // A torn last record (a write cut short) is left out; the whole ones are shown.
  if (history.torn())
    status_log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", BackupsPath.c_str(),
               "registro incompleto al final");

  std::vector<ListRow> rows;
  bool matched = false;
  uint32_t fulls = 0;
  for (size_t i = history.records.size(); i-- > 0;) {
    size_t offset = i * BACKUP_RECORD_SIZE;
    const BackupRecord& r = history.records[i];
    bool resumed = have_resume && r.ChainId == resume.ChainId && r.BackupId == resume.BackupId;
    matched = matched || resumed;
    ListRow row;
    row.caption = format_stamp(r.StartStamp);
    row.data = static_cast<int64_t>(offset);
    row.sub = {format_stamp(r.EndStamp),
               std::to_string(r.ChainId) + "/" + std::to_string(r.BackupId),
               r.Type == 1 ? "COMPLETA" : "Incremental",
               resumed || r.Interrupted != 0 ? "INT" : "OK"};
    rows.push_back(std::move(row));
    if (r.Type != 1) continue;
    ++fulls;
    rows.push_back({repeat('-', 34), -1, {repeat('-', 34), repeat('-', 21), repeat('-', 19), repeat('-', 11)}, 0, false});
  }
  full_copy_count = fulls;
  run_on_ui([&] {
    HistorV->Clear();
    for (auto& r : rows) HistorV->Add(std::move(r));
    services().ws->ViewChanged(View::History);
  });
  // A resume file that belongs to no backup of the history can never be continued.
  if (have_resume && !matched) unlink(PosPath.c_str());
}

}  // namespace brisko
