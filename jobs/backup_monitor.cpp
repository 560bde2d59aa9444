#include "jobs/backup_monitor.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "codec/safe_file.h"
#include "core/format.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "platform/errors.h"
#include "protocol/session_state.h"

namespace brisko {

// The same request would be refused again at every later launch: the next run
// makes a new full copy instead. The marker names the chain the refused openings
// built on (0 for none), whose records that run takes out of the history.
void TBackupMonitorThread::MarkRefused(const std::string& path, uint64_t chain) {
  if (int err = replace_file(path, std::to_string(chain))) {
    Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", escape_percent(path).c_str(),
        errno_text_of(err));
    return;
  }
  Log(LOG_STAMPED, clRed, 1,
      "ATENCION: El servidor rechazó el inicio de la copia en todos los intentos: la próxima copia será una copia "
      "completa nueva.");
}

TBackupMonitorThread::TBackupMonitorThread(TBRDef* def) : def_(def ? def : g().current_bdef) {}

void TBackupMonitorThread::Cancel() {
  // No further attempt; the attempt made and not yet started is stopped before it
  // begins. Called under CS_THREADS, where the attempt's slot is written.
  Terminate();
  if (TBackupThread* attempt = job_slots().Get<TBackupThread>()) attempt->Terminate();
  session().exchange.Cancel();
}

bool TBackupMonitorThread::Resumable() {
  const std::string pos = Definition ? Definition->PosPath : def_ ? def_->PosPath : std::string();
  struct stat st;
  return !pos.empty() && ::stat(pos.c_str(), &st) == 0;
}

uint32_t TBackupMonitorThread::OperationFor(int attempt, int n, bool counted) {
  if (attempt == 0) return Operation;
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  if (counted)
    Log(LOG_STAMPED, clMaroon, 1, "--- REINTENTANDO (%d/%d) ---", n, MAX_BACKUP_RETRIES);
  else
    Log(LOG_STAMPED, clMaroon, 1, "--- REINTENTANDO ---");
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  return Resumable() && current_backup.ChainId != 0 ? JOB_CONTINUE : Operation;
}

void TBackupMonitorThread::Execute() {
  SetLowestPriority();
  JobSlots& slots = job_slots();
  slots.Set(this);
  Synchronize([] { services().ws->StatusClear(); });
  const std::string rule(98, '-');
  Log(LOG_CONTINUE, clBlack, 0, "%s\r\n", rule.c_str());
  Log(LOG_CONTINUE, clBlack, 0, "  Brisko Copia Remota\r\n");
  Log(LOG_CONTINUE, 0x20B69F, 0, "  Brisko Sistemas de Copia\r\n");
  Log(LOG_CONTINUE, clBlack, 0, "  Copia de seguridad remota de sus ficheros\r\n");
  Log(LOG_CONTINUE, clBlack, 0, "%s\r\n\r\n", rule.c_str());

  current_backup = BackupRecord{};
  current_backup.Interrupted = 1;

  bool retry = false;
  bool refused = true;
  std::set<std::string> failed_files;
  std::string refused_path;
  uint64_t refused_chain = 0;
  // n counts the retries the limit allows; an attempt that failed on a file of its
  // own moved past it, and the retry after it is not one more try at the same step.
  int n = 0;
  bool counted = true;
  for (int attempt = 0; n <= MAX_BACKUP_RETRIES; ++attempt) {
    Synchronize([] { services().ws->EnableMainControls(false, false); });
    std::unique_ptr<TBackupThread> run = MakeRun ? MakeRun() : std::make_unique<TBackupThread>(def_);
    if (Definition) run->UseDefinition(*Definition);
    slots.Set(run.get());
    // A cancel seen from here on stops the attempt itself.
    if (Terminated()) {
      slots.Set<TBackupThread>(nullptr);
      retry = false;
      break;
    }
    // The first attempt counts the definition's full copies as the window loaded
    // them; each later one goes on from the attempt before.
    run->Session.current_backup = current_backup;
    run->Session.FailedFiles = failed_files;
    if (attempt > 0) run->Session.full_copy_count = full_copy_count;
    run->Operation = OperationFor(attempt, n, counted);
    run->NewCopyOperation = Operation == JOB_CONTINUE ? NewCopyOperation : Operation;
    run->FreeOnTerminate = false;
    run->RetryRequested = 0;
    run->DisableWindowAtStart = 0;
    Runs = attempt + 1;
    try {
      run->Resume();
      run->WaitFor();
    } catch (const std::system_error&) {
      Log(LOG_STAMPED, clRed, 1, "Error, no se pudo iniciar la copia de seguridad.");
    }
    slots.SetRunning<TBackupThread>(false);
    retry = run->RetryRequested != 0 && !Terminated();
    refused = refused && run->Session.OpeningRefused;
    refused_path = run->Session.RefusedPath;
    refused_chain = run->Session.RefusedChain;
    current_backup = run->Session.current_backup;
    const size_t failed_before = failed_files.size();
    failed_files = std::move(run->Session.FailedFiles);
    full_copy_count = run->Session.full_copy_count;
    slots.Set<TBackupThread>(nullptr);
    run.reset();
    if (!retry) break;
    counted = failed_files.size() == failed_before;
    if (counted) ++n;
  }
  GaveUp = retry;
  if (retry) {
    Log(LOG_CONTINUE, clRed, 0, "\r\n");
    Log(LOG_STAMPED, clRed, 1, "ATENCION: Se supero el máximo de %d reintentos de copia remota.", MAX_BACKUP_RETRIES);
    if (refused) MarkRefused(refused_path, refused_chain);
    Log(LOG_STAMPED, clRed, 1, "¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!\r\n\r\n");
  }
  Synchronize([] { services().ws->EnableMainControls(true, true); });
  slots.Set<TBackupMonitorThread>(nullptr);
  g().CS_OP.Release();
}

}  // namespace brisko
