#include "support/backup_run.h"

#include <memory>

#include "core/bdef.h"
#include "jobs/backup_thread.h"
#include "protocol/comm_thread.h"

namespace brisko::test {

BackupRecord run_backup_session(TBRDef* def, bool full, std::string* failure) {
  auto fail = [failure](const char* what) {
    if (failure->empty()) *failure = what;
  };
  if (run_comm_operation(OP_LOGIN) != RESULT_OK) fail("login");
  if (!def->LoadId()) fail("definition id");
  const uint32_t job = full ? JOB_FULL : JOB_INCREMENTAL;
  auto th = std::make_unique<TBackupThread>(def);
  th->Operation = job;
  th->Session.Operation = job;
  if (full) {
    g().current_backup.Type = 1;
    if (!th->RunOperation(true, OP_START_BACKUP)) fail("start of the full copy");
  }
  if (!th->RunOperation(true, OP_START_INCREMENT)) fail("start of the backup");
  th->ProcessItems();
  if (th->RunAborted) fail("walk");
  if (run_comm_operation(OP_LOGOUT) != RESULT_OK) fail("logout");
  return g().current_backup;
}

}  // namespace brisko::test
