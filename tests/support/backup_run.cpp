/*
 * Drives one backup through a worker thread against the test's server: login, loading the
 * definition's id, a full-copy start when asked, the increment start, the walk over the items and
 * logout. It returns the worker's record of the backup that was made.
 */
#include "support/backup_run.h"

#include <memory>

#include "core/bdef.h"
#include "jobs/backup_thread.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"

namespace brisko::test {

BackupRecord run_backup_session(TBRDef* def, bool full, std::string* failure) {
  // Only the first failing step's text is kept. Later steps still run, so logout is tried even
  // after an earlier step has failed.
  auto fail = [failure](const char* what) {
    if (failure->empty()) *failure = what;
  };
  if (run_exchange(g(), session(), OP_LOGIN) != RESULT_OK) fail("login");
  if (!def->LoadId()) fail("definition id");
  const uint32_t job = full ? JOB_FULL : JOB_INCREMENTAL;
  auto th = std::make_unique<TBackupThread>(def);
  th->Operation = job;
  th->Session.Operation = job;
  th->Session.current_def_id = def->current_def_id;
  if (full) {
    th->Session.current_backup.Type = 1;
    if (!th->RunOperation(true, OP_START_BACKUP)) fail("start of the full copy");
  }
  if (!th->RunOperation(true, OP_START_INCREMENT)) fail("start of the backup");
  th->ProcessItems();
  if (th->RunAborted) fail("walk");
  if (run_exchange(g(), session(), OP_LOGOUT) != RESULT_OK) fail("logout");
  return th->Session.current_backup;
}

}  // namespace brisko::test
