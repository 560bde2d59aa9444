/*
 * Builds the backup job from a definition and keeps what the run files lean on: a count of
 * characters written to the status window, the report text gathered between BeginReport and
 * EndReport, and the one gate every server exchange passes through. Logged feeds both the count,
 * whose values become LogStart and LogEnd, and Report. RunOperation turns a failed exchange into
 * RunAborted, which Stopped reports to every later call.
 */
#include "jobs/backup_thread.h"

#include <cstdio>

#include "core/definition_list.h"
#include "core/log.h"
#include "platform/ordered_workers.h"
#include "platform/worker_pool.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"

namespace brisko {

// A null def falls back to the current definition; with neither, every path stays empty.
TBackupThread::TBackupThread(TBRDef* def)
    : AnalysisThreads(OrderedWorkers::DefaultThreads()), def_(def ? def : g().current_bdef) {
  if (def_) {
    Session.BackupsPath = def_->BackupsPath;
    Session.PosPath = def_->PosPath;
    Session.DefinitionText = def_->CurrentName;
    Session.RefusedPath = definition_file(def_->CurrentName, REFUSED_EXT);
    Session.full_copy_count = def_->full_copy_count;
    ItemsPath = def_->ItemsPath;
  }
}

void TBackupThread::UseDefinition(const DefinitionSnapshot& d) {
  Session.BackupsPath = d.BackupsPath;
  Session.PosPath = d.PosPath;
  Session.DefinitionText = d.Name;
  Session.RefusedPath = definition_file(d.Name, REFUSED_EXT);
  ItemsPath = d.ItemsPath;
}

TBackupThread::~TBackupThread() = default;

// Counts UTF-8 characters, not bytes: continuation bytes (10xxxxxx) are skipped, so 'ñ' counts
// once. A stamped or new line starts a new report line; the first adds no leading break.
void TBackupThread::Logged() {
  const std::string shown = unescape_percent(LogText);
  for (unsigned char c : shown)
    if ((c & 0xC0) != 0x80) ++log_chars_;
  if (reporting_) {
    if (LogMode != LOG_CONTINUE && !Report.empty()) Report += "\n";
    Report += shown;
  }
}

void TBackupThread::BeginReport() {
  Report.clear();
  reporting_ = true;
  Session.backup_stats.LogStart = static_cast<uint32_t>(log_chars_);
}

void TBackupThread::EndReport() {
  reporting_ = false;
  Session.backup_stats.LogEnd = static_cast<uint32_t>(log_chars_);
}

bool TBackupThread::QuotaLeft() const { return session().quota_used < session().quota_total; }

void TBackupThread::LogAborted() {
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!\r\n\r\n");
}

// A cancel returns without closing anything, leaving that to CancelCheck.
bool TBackupThread::RunOperation(bool retryable, uint32_t operation) {
  if (Stopped()) return false;
  uint32_t result = run_exchange(g(), session(), operation, &Session);
  if (result == RESULT_OK) return true;
  if (Terminated()) return false;
  keepalive_switch(false);
  if (retryable) {
    RetryRequested = 1;
  } else {
    LogAborted();
  }
  wire_socket().Close();
  Session.backups_file.reset();
  RunAborted = true;
  return false;
}

}  // namespace brisko
