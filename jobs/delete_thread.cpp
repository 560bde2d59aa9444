#include "jobs/delete_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/bdef.h"
#include "core/definition_list.h"
#include "core/globals.h"
#include "core/history_file.h"
#include "core/log.h"
#include "jobs/cfg_backup_thread.h"
#include "jobs/job_slots.h"
#include "platform/errors.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/delete_ops.h"

namespace brisko {

namespace {

// The record at the head of a history: false when there is none (an empty or
// missing file) or it cannot be read (after a red line).
bool read_oldest(TDeleteThread& t, const std::string& path, BackupRecord& out) {
  RecordRead rd = read_backup_record(path, 0, out);
  if (rd.ok) return true;
  if (!rd.opened) {
    if (rd.error != ENOENT)
      t.Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", path.c_str(), errno_text_of(rd.error));
    return false;
  }
  // An empty file is an empty history; one cut inside its first record, or that
  // cannot be read, is a red line.
  struct stat st;
  if (rd.error != 0 || (::stat(path.c_str(), &st) == 0 && st.st_size > 0))
    t.Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", path.c_str(), read_error_text(rd.error));
  return false;
}

}  // namespace

TDeleteThread::TDeleteThread(DeleteJob job) : Mode(job.Mode), job_(std::move(job)) {}

void TDeleteThread::SyncEnableControls() { services().ws->EnableMainControls(true, true); }
void TDeleteThread::SyncDisableCancel() { services().ws->EnableCancel(false); }
void TDeleteThread::SyncEnableCancel() { services().ws->EnableCancel(true); }

void TDeleteThread::SetRunning(bool running) {
  job_slots().SetRunning<TDeleteThread>(running, FreeOnTerminate ? this : nullptr);
}

void TDeleteThread::Execute() {
  SetRunning(true);
  Synchronize([this] { SyncDisableCancel(); });
  SetLowestPriority();
  if (Mode == DELETE_OLDEST_FULL) return DeleteOldest();

  log_append("\n\n");
  Log(LOG_STAMPED, clBlack, 1, "*** INICIANDO BORRADO DE COPIA ***");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  if (!RunExchange(false, OP_LOGIN)) return;
  if (Mode == DELETE_BACKUP) DeleteSelected();
  if (Mode == DELETE_DEFINITION) DeleteDefinition();
  if (Aborted) return;
  if (!BackupConfiguration()) return;
  if (!RunExchange(false, OP_LOGOUT)) return;
  Log(LOG_STAMPED, clBlack, 1, "*** BORRADO DE COPIA CONCLUIDO ***");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n\r\n");
  Finish();
}

void TDeleteThread::DeleteOldest() {
  BackupRecord oldest;
  // Without a readable oldest record nothing is sent: a guess could name the copy
  // just made.
  if (read_oldest(*this, job_.Definition.BackupsPath, oldest) && oldest.ChainId != job_.RunningChain) {
    const DeleteRequest request{0, oldest.ChainId};
    if (RunExchange(false, OP_DELETE_BACKUP, &request)) {
      Log(LOG_STAMPED, clBlue, 1, "Eliminando registro de copia del histórico ... ");
      Deleted = RemoveChain(oldest.ChainId);
      if (Deleted) Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
    }
  }
  if (Aborted) return;
  Synchronize([this] { SyncEnableCancel(); });
  SetRunning(false);
}

void TDeleteThread::DeleteSelected() {
  // No record chosen (or none readable): nothing is deleted, the job goes on.
  if (!job_.HasRecord) return;
  const DeleteRequest request{0, job_.Record.ChainId};
  if (!RunExchange(true, OP_DELETE_BACKUP, &request)) return;
  Log(LOG_STAMPED, clBlue, 1, "Eliminando registro de copia del histórico ... ");
  if (RemoveChain(job_.Record.ChainId)) Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
  DeleteResumeFileOfRecord();
}

void TDeleteThread::DeleteResumeFileOfRecord() {
  const std::string& pos = job_.Definition.PosPath;
  if (pos.empty()) return;
  BackupRecord resume;
  RecordRead rd = read_backup_record(pos, 0, resume);
  if (!rd.opened) return;
  if (!rd.ok) {
    // Kept for a look by hand; the deletion itself is done.
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", pos.c_str(), read_error_text(rd.error));
    return;
  }
  const BackupRecord& gone = job_.Record;
  if (resume.ChainId == gone.ChainId && resume.BackupId == gone.BackupId) ::unlink(pos.c_str());
}

void TDeleteThread::DeleteDefinition() {
  const DefinitionSnapshot& def = job_.Definition;
  if (!def.PosPath.empty()) ::unlink(def.PosPath.c_str());
  BackupRecord oldest;
  while (read_oldest(*this, def.BackupsPath, oldest)) {
    const DeleteRequest request{0, oldest.ChainId};
    if (!RunExchange(true, OP_DELETE_BACKUP, &request)) return;
    Log(LOG_STAMPED, clBlue, 1, "Eliminando registro de copia del histórico ... ");
    // A history that keeps its head would give the same copy again and again; the
    // definition's own deletion frees what is left on the server.
    if (!RemoveChain(oldest.ChainId)) break;
    Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
  }

  auto list = read_definition_list();
  const DefListRecord* found = nullptr;
  for (const auto& r : list.records)
    if (r.Name == def.Name) found = &r;
  if (!found) {
    // Without its id the server would be asked about some other definition.
    const int err = list.error ? list.error : (list.torn() ? 0 : ENOENT);
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", definition_list_path().c_str(),
        read_error_text(err));
    return;
  }
  const DeleteRequest request{found->DefId, 0};
  if (!RunExchange(true, OP_DELETE_DEFINITION, &request)) return;

  Log(LOG_STAMPED, clBlue, 1, "Eliminando definición en el cliente ... ");
  RecordEdit edit = remove_definition(def.Name);
  if (edit.read_error || edit.write_error) {
    // Still listed: its files stay with it.
    Log(LOG_CONTINUE, clRed, 1, "Error escribiendo en el fichero '%s' (%s).\r\n", definition_list_path().c_str(),
        errno_text_of(edit.write_error ? edit.write_error : edit.read_error));
    return;
  }
  if (!def.Name.empty()) remove_definition_files(def.Name);
  TBRDef* window_def = g().current_bdef;
  if (window_def) Synchronize([window_def] { window_def->LoadDefinitions(0); });
  Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
  // The queue may hold runs of the definition that is gone. Rebuilt here, not on the
  // window's thread: stopping the scheduler waits for it.
  if (!window_def) return;
  window_def->RebuildScheduleQueue();
  Synchronize([window_def] { window_def->ShowScheduleQueue(); });
}

bool TDeleteThread::RemoveChain(uint64_t chain) {
  const std::string& path = job_.Definition.BackupsPath;
  RecordEdit edit = remove_backup_chain(path, chain);
  if (edit.read_error)
    Log(LOG_CONTINUE, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", path.c_str(),
        errno_text_of(edit.read_error));
  else if (edit.write_error)
    Log(LOG_CONTINUE, clRed, 1, "Error escribiendo en el fichero '%s' (%s).\r\n", path.c_str(),
        errno_text_of(edit.write_error));
  return edit.ok();
}

bool TDeleteThread::BackupConfiguration() {
  // Its outcome is not looked at: the deletion is done either way.
  run_config_backup_step(false);
  return true;
}

bool TDeleteThread::EndedByCancel() {
  if (!Terminated()) return false;
  Cancelled();
  return true;
}

std::optional<bool> TDeleteThread::ExchangeFailed() {
  keepalive_switch(false);
  return std::nullopt;
}

void TDeleteThread::EndAborted() { Abort(); }

void TDeleteThread::Cancelled() {
  Aborted = true;
  wire_socket().Close();
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ BORRADO DE COPIA CANCELADO POR EL USUARIO !!!");
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
  if (Mode != DELETE_OLDEST_FULL) {
    Synchronize([this] { SyncEnableControls(); });
    g().CS_OP.Release();
  }
  Synchronize([this] { SyncEnableCancel(); });
  SetRunning(false);
}

void TDeleteThread::Abort() {
  Aborted = true;
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ BORRADO DE COPIA ABORTADO !!!\r\n\r\n");
  wire_socket().Close();
  // Inside a backup the lock and the controls are the backup's: it meets the closed
  // connection at its next exchange.
  if (Mode != DELETE_OLDEST_FULL) {
    Synchronize([this] { SyncEnableControls(); });
    g().CS_OP.Release();
  }
  Synchronize([this] { SyncEnableCancel(); });
  SetRunning(false);
}

void TDeleteThread::Finish() {
  Synchronize([this] { SyncEnableControls(); });
  Synchronize([this] { SyncEnableCancel(); });
  g().CS_OP.Release();
  SetRunning(false);
}

bool delete_oldest_full_copy(const std::string& backups_path, uint64_t running_chain) {
  DeleteJob job;
  job.Mode = DELETE_OLDEST_FULL;
  job.Definition.BackupsPath = backups_path;
  job.RunningChain = running_chain;
  TDeleteThread t(std::move(job));
  try {
    t.Resume();
  } catch (const std::system_error&) {
    return false;
  }
  t.WaitFor();
  return t.Deleted;
}

bool launch_deletion(const DeleteJob& job) {
  return launch_in_slot(std::make_unique<TDeleteThread>(job));
}

}  // namespace brisko
