// The backup run from login to logout: opening the copy on the server (new full
// copy, incremental, or the continuation of an interrupted one), the walk, the
// configuration backup, the closing of the history, the summary and notification,
// the logout and the shut-down after the copy; and the registration run of new
// definitions.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "codec/safe_file.h"
#include "core/definition_list.h"
#include "core/format.h"
#include "core/log.h"
#include "core/shutdown.h"
#include "jobs/backup_thread.h"
#include "jobs/cfg_backup_thread.h"
#include "jobs/job_slots.h"
#include "jobs/nod32.h"
#include "jobs/notification.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

std::string shown(const std::string& text) { return escape_percent(text); }

int64_t history_records(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size) / BACKUP_RECORD_SIZE;
}

const char* heading_of(uint32_t op) {
  switch (op) {
    case JOB_FULL: return "INICIANDO COPIA DE SEGURIDAD COMPLETA >>>";
    case JOB_INCREMENTAL: return "INICIANDO COPIA DE SEGURIDAD INCREMENTAL >>>";
    default: return "CONTINUANDO COPIA DE SEGURIDAD >>>";
  }
}

const char* concluded_of(uint32_t op) {
  switch (op) {
    case JOB_FULL: return "COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>";
    case JOB_INCREMENTAL: return "COPIA DE SEGURIDAD INCREMENTAL CONCLUIDA >>>";
    default: return "COPIA DE SEGURIDAD CONCLUIDA >>>";
  }
}

// A resume file belongs to the last history record when both name the same copy;
// one written before the copy got its backup id still belongs to it.
bool same_copy(const BackupRecord& pos, const BackupRecord& last) {
  return pos.ChainId == last.ChainId && (pos.BackupId == 0 || pos.BackupId == last.BackupId);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Window steps and the running flag

void TBackupThread::RunSync(const std::function<void()>& fn) { Synchronize(fn); }

void TBackupThread::SetRunning(bool running) {
  job_slots().SetRunning<TBackupThread>(running, FreeOnTerminate ? this : nullptr);
}

void TBackupThread::BeginRun() {
  SetRunning(true);
  SetLowestPriority();
  RunSync([] { services().ws->EnableCancel(false); });
  if (DisableWindowAtStart) RunSync([] { services().ws->EnableMainControls(false, false); });
}

void TBackupThread::EndRun() { SetRunning(false); }

// ---------------------------------------------------------------------------------
// Cancel

bool TBackupThread::CancelCheck() {
  if (!Terminated()) return false;
  CancelEnding();
  return true;
}

bool TBackupThread::OwnsLastRecord() {
  if (records_at_open_ < 0) return false;
  return record_read_ || history_records(Session.BackupsPath) > records_at_open_;
}

void TBackupThread::CancelEnding() {
  BackupRecord& record = Session.current_backup;
  RetryRequested = 0;
  record.Interrupted = 1;
  Session.backups_file.reset();
  // Only the record of this run's own copy, and only while it is still open.
  if (!history_closed_ && record.ChainId != 0 && OwnsLastRecord()) {
    RecordEdit e = rewrite_last_backup_record(Session.BackupsPath, record);
    if (e.read_error)
      Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown(Session.BackupsPath).c_str(),
          errno_text_of(e.read_error));
    else if (e.write_error)
      Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", shown(Session.BackupsPath).c_str(),
          errno_text_of(e.write_error));
  }
  RunSync([] {
    services().ws->EnableMainControls(true, true);
    services().ws->EnableCancel(true);
  });
  EndRun();
  wire_socket().Close();
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ COPIA DE SEGURIDAD CANCELADA POR EL USUARIO !!!");
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
}

// ---------------------------------------------------------------------------------
// Steps of the run

bool TBackupThread::LoadDefinitionId() {
  uint32_t& id = Session.current_def_id;
  id = 0;
  auto list = read_definition_list();
  bool found = false;
  if (!list.error) {
    for (const DefListRecord& r : list.records) {
      if (r.Name != Session.DefinitionText) continue;
      id = r.DefId;
      found = true;
      break;
    }
  }
  if (list.error || (!found && list.torn())) {
    Log(LOG_STAMPED, clRed, 1, "Error, no se pudo obtener el id de la definición.\r\n");
    return false;
  }
  // The login registers every definition; one still without an id would be sent
  // as id 0, which names no definition on the server.
  if (id == 0) {
    Log(LOG_STAMPED, clRed, 1, "Error, la definición '%s' no está registrada en el servidor.\r\n",
        shown(Session.DefinitionText).c_str());
    return false;
  }
  return true;
}

void TBackupThread::PruneFullCopies() {
  if (!def_) return;
  Session.full_copy_count = def_->PruneFullCopies(Session.full_copy_count, Session.current_backup.ChainId);
}

uint64_t TBackupThread::OldestChainId() {
  RecordFile<BackupRecord> h = read_history(Session.BackupsPath);
  if (h.error || h.records.empty()) return 0;
  return h.records.front().ChainId;
}

// Only whole records of the history count. Bytes of a record cut short at its end
// are dropped from the file first: anything written behind them would be read
// misaligned. false when the run cannot go on (said in the status window).
bool TBackupThread::MendHistory() {
  const std::string& path = Session.BackupsPath;
  RecordFile<BackupRecord> h = read_history(path);
  if (h.torn()) {
    if (int err = replace_file(path, h.raw.substr(0, h.good_end))) {
      Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", shown(path).c_str(),
          errno_text_of(err));
      Log(LOG_STAMPED, clRed, 1, "¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!\r\n\r\n");
      return false;
    }
    Log(LOG_STAMPED, clRed, 1, "El fichero '%s' terminaba con un registro incompleto (%zu bytes), que se descarta.",
        shown(path).c_str(), h.raw.size() - h.good_end);
  }
  if (!h.records.empty()) history_last_ = h.records.back();
  return true;
}

// The resume point of the copy to continue, when one can be trusted. One that is
// damaged, or that belongs to another copy than the history's last, is reported
// and set aside.
TBackupThread::PosRead TBackupThread::ReadPosFile() {
  const std::string& path = Session.PosPath;
  std::string raw;
  std::string why;
  if (int err = read_whole_file(path, raw)) {
    if (err == ENOENT) return PosRead::Missing;
    why = errno_text_of(err);
  } else {
    PosPoint point;
    why = decode_pos_file(raw, point);
    if (why.empty() && (!history_last_ || !same_copy(point.Record, *history_last_)))
      why = "no corresponde a la última copia";
    if (why.empty()) {
      pos_ = point;
      return PosRead::Read;
    }
  }
  // Kept under a name of its own for a look by hand; no later run reads it.
  const std::string aside = path + DAMAGED_EXT;
  if (::rename(path.c_str(), aside.c_str()) == 0)
    Log(LOG_STAMPED, clRed, 1, "Fichero de posición '%s' incorrecto (%s); se aparta como '%s'.", shown(path).c_str(),
        why.c_str(), shown(aside).c_str());
  else
    Log(LOG_STAMPED, clRed, 1, "Fichero de posición '%s' incorrecto (%s); no se pudo apartar (%s).",
        shown(path).c_str(), why.c_str(), errno_text());
  return PosRead::Damaged;
}

// Without a resume point the copy is made as if there had never been one: the
// history's open copy is continued from its first item (what it already holds
// comes back as "exists"), else the copy asked for is made.
void TBackupThread::ContinueWithoutPosFile(bool told) {
  if (history_last_ && history_last_->Interrupted != 0 && history_last_->ChainId != 0) {
    if (told) Log(LOG_STAMPED, clMaroon, 1, "Se continúa la copia interrumpida desde el primer elemento.");
    return;
  }
  Operation = Session.Operation = NewCopyOperation;
  if (told) Log(LOG_STAMPED, clMaroon, 1, "No hay ninguna copia interrumpida: se hace la copia pedida.");
}

// The server refused every attempt of the last run to open its copy (a continuation,
// an increment on the last chain, or a full copy replacing the oldest): asking
// the same would be refused again. A new full copy replacing none is made, and the
// resume file of the refused copy is set aside.
void TBackupThread::StartNewChainAfterRefusals() {
  Log(LOG_STAMPED, clRed, 1,
      "ATENCION: El servidor rechazó el inicio de la copia en todos los intentos de la última vez: se hace una copia "
      "completa nueva, que no sustituye a ninguna otra.");
  const std::string& pos = Session.PosPath;
  const std::string aside = pos + REFUSED_EXT;
  if (::rename(pos.c_str(), aside.c_str()) == 0)
    Log(LOG_STAMPED, clRed, 1, "El fichero de posición '%s' se aparta como '%s'.", shown(pos).c_str(),
        shown(aside).c_str());
  Operation = Session.Operation = JOB_FULL;
  new_chain_ = true;
  DropRefusedChain();
}

// The chain the server refused in every attempt holds nothing the server keeps (a
// reply garbled on the way can even name one it never made): its records leave the
// history, so the pruning of this run never counts it as a full copy.
void TBackupThread::DropRefusedChain() {
  std::string marker;
  uint64_t chain = 0;
  if (read_whole_file(Session.RefusedPath, marker) != 0) return;
  std::from_chars(marker.data(), marker.data() + marker.size(), chain);
  if (chain == 0) return;
  const std::string& path = Session.BackupsPath;
  RecordFile<BackupRecord> h = read_history(path);
  std::vector<BackupRecord> kept;
  for (const BackupRecord& r : h.records)
    if (r.ChainId != chain) kept.push_back(r);
  if (h.error || kept.size() == h.records.size()) return;
  // Never counted, even when the history cannot be written.
  Session.full_copy_count =
      static_cast<uint32_t>(std::count_if(kept.begin(), kept.end(), [](const BackupRecord& r) { return r.Type == 1; }));
  std::string bytes;
  for (const BackupRecord& r : kept) bytes += encode_backup_record(r);
  if (int err = replace_file(path, bytes)) {
    Log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).", shown(path).c_str(), errno_text_of(err));
    return;
  }
  Log(LOG_STAMPED, clRed, 1, "La copia %llu, que el servidor rechazó, se quita del historial.",
      static_cast<unsigned long long>(chain));
  history_last_.reset();
  if (!kept.empty()) history_last_ = kept.back();
}

// Before anything is asked of the server: the history mended, the resume point of
// a continuation read, and a copy that can be made chosen. false when none can.
bool TBackupThread::PrepareRun() {
  if (!MendHistory()) return false;
  if (::access(Session.RefusedPath.c_str(), F_OK) == 0) {
    StartNewChainAfterRefusals();
  } else if (Operation == JOB_CONTINUE) {
    const PosRead pos = ReadPosFile();
    if (pos != PosRead::Read) ContinueWithoutPosFile(pos == PosRead::Damaged);
  }
  if (Operation != JOB_INCREMENTAL || (history_last_ && history_last_->ChainId != 0)) return true;
  // Nothing to add an incremental copy to: no attempt would be accepted.
  Log(LOG_STAMPED, clRed, 1,
      "No existen backups completos de la definición '%s'. Antes de poder hacer un backup incremental tiene que "
      "hacer un backup completo.",
      shown(Session.DefinitionText).c_str());
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!\r\n\r\n");
  return false;
}

// The copy to continue: the history's last record, left open for the walk, with the
// counters and the resume path of its resume point when there is one.
bool TBackupThread::ResumeCopy() {
  const std::string h = shown(Session.BackupsPath);
  Session.backups_file.reset(std::fopen(Session.BackupsPath.c_str(), "r+be"));
  if (!Session.backups_file) {
    Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", h.c_str(), errno_text());
    return false;
  }
  unsigned char last[BACKUP_RECORD_SIZE];
  errno = 0;
  if (std::fseek(Session.backups_file.get(), -static_cast<long>(BACKUP_RECORD_SIZE), SEEK_END) != 0 ||
      std::fread(last, 1, sizeof last, Session.backups_file.get()) != sizeof last ||
      std::fseek(Session.backups_file.get(), -static_cast<long>(BACKUP_RECORD_SIZE), SEEK_END) != 0) {
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).", h.c_str(), read_error_text(errno));
    Session.backups_file.reset();
    return false;
  }
  Session.current_backup = decode_backup_record(last);
  record_read_ = true;
  if (!pos_) {
    // Nothing says what the interrupted attempts counted: the counters start again,
    // under the kind of copy first started.
    ResetStatistics();
    Session.backup_stats.Operation = Session.current_backup.Type == 1 ? JOB_FULL : JOB_INCREMENTAL;
    return true;
  }

  // The counters go on from the interrupted run. The traffic counters start again
  // with each program run, so the start values are moved to keep what was already
  // counted (unsigned arithmetic: the differences come out right either way).
  BackupStats stats = pos_->Stats;
  const SessionState& S = session();
  stats.SentAtStart = S.bytes_sent - (stats.SentAtEnd - stats.SentAtStart);
  stats.ReceivedAtStart = S.bytes_received - (stats.ReceivedAtEnd - stats.ReceivedAtStart);
  stats.SentAtEnd = S.bytes_sent;
  stats.ReceivedAtEnd = S.bytes_received;
  Session.backup_stats = stats;
  if (!pos_->Resume.empty()) ResumePath = pos_->Resume;
  return true;
}

// The configuration backup inside the run's session, and what its outcome means
// for the run.
TBackupThread::CfgOutcome TBackupThread::RunConfigBackup() {
  std::unique_ptr<TCfgBackupThread> cfg = run_config_backup_step(true);
  if (cfg->RetryWanted) return CfgOutcome::RetryWanted;
  if (cfg->Failed) return CfgOutcome::Aborted;
  return CfgOutcome::Done;
}

bool TBackupThread::ConfigBackupInSession() {
  switch (RunConfigBackup()) {
    case CfgOutcome::Done:
      return true;
    case CfgOutcome::Aborted:
      // Its own lines said why; the run ends as failed (no one cancelled it), and
      // the copy stays open to be continued.
      LogAborted();
      RunAborted = true;
      Session.backups_file.reset();
      wire_socket().Close();
      return false;
    case CfgOutcome::RetryWanted:
      RetryRequested = 1;
      RunAborted = true;
      Session.backups_file.reset();
      wire_socket().Close();
      return false;
  }
  return true;
}

void TBackupThread::ConfigBackupAfterClosing() {
  // The copy is closed: a configuration failure now never repeats it nor marks it
  // interrupted; the run goes on to its summary and logout.
  switch (RunConfigBackup()) {
    case CfgOutcome::Done:
      break;
    case CfgOutcome::Aborted:
    case CfgOutcome::RetryWanted:
      Log(LOG_STAMPED, clRed, 1, "Error, no se pudo completar la copia de la configuración.");
      break;
  }
  Log(LOG_NEWLINE, clBlue, 0, "%s", "");
}

// Opens the copy on the server; false when the run is over (failed or cancelled).
bool TBackupThread::OpenBackup() {
  const uint32_t max = g().max_full_copies;
  BackupSession& s = Session;
  records_at_open_ = history_records(s.BackupsPath);
  const std::string name = shown(s.DefinitionText);
  switch (Operation) {
    case JOB_FULL:
      Log(LOG_STAMPED, clBlue, 1, "Iniciando copia de seguridad completa. Definición: '%s' ... ", name.c_str());
      s.current_backup.Type = 1;
      if (!Step(OP_START_BACKUP)) return false;
      if (new_chain_) ::unlink(s.RefusedPath.c_str());  // the new chain is open
      if (!Step(OP_START_INCREMENT)) return false;
      Log(LOG_CONTINUE, clGreen, 0, "OK");
      return true;
    case JOB_INCREMENTAL:
      Log(LOG_STAMPED, clBlue, 1, "Iniciando copia de seguridad incremental. Definición: '%s' ... ", name.c_str());
      s.current_backup.Type = 2;
      if (!Step(OP_START_INCREMENT)) return false;
      Log(LOG_CONTINUE, clGreen, 0, "OK");
      return true;
    default:
      break;
  }
  if (!ResumeCopy()) {
    wire_socket().Close();
    return false;
  }
  // The interrupted run never got its backup id: the backup is opened now, on a
  // line of its own as every opening.
  if (s.current_backup.BackupId == 0) {
    Log(LOG_STAMPED, clBlue, 1, "Continuando con la copia de seguridad. Definición: '%s' ... ", name.c_str());
    if (!Step(OP_START_INCREMENT)) return false;
    Log(LOG_CONTINUE, clGreen, 0, "OK");
    return true;
  }
  if (s.current_backup.Type == 1 && max != 0 && s.full_copy_count >= max) s.rotation_chain_id = OldestChainId();
  return Step(OP_CONTINUE_BACKUP);
}

bool TBackupThread::Step(uint32_t operation) {
  const bool ok = RunOperation(true, operation);
  if (CancelCheck()) return false;
  return ok;
}

void TBackupThread::CloseHistory(bool quota_left) {
  Session.current_backup.Interrupted = quota_left ? 0 : 1;
  RecordEdit e = rewrite_last_backup_record(Session.BackupsPath, Session.current_backup);
  if (e.read_error)
    Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown(Session.BackupsPath).c_str(),
        errno_text_of(e.read_error));
  else if (e.write_error)
    Log(LOG_STAMPED, clRed, 1, "Error, escribiendo en el fichero '%s' (%s).", shown(Session.BackupsPath).c_str(),
        errno_text_of(e.write_error));
  // Removed once the record says complete: a run killed in between leaves a copy
  // that can still be continued, never a finished one marked open.
  if (quota_left && ::unlink(Session.PosPath.c_str()) != 0 && errno != ENOENT)
    Log(LOG_STAMPED, clRed, 1, "Error borrando el fichero '%s' (%s).", shown(Session.PosPath).c_str(), errno_text());
  history_closed_ = true;
}

void TBackupThread::ClosingLine() {
  if (Terminated()) {
    wire_socket().Close();
    Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ COPIA DE SEGURIDAD CANCELADA POR EL USUARIO !!!");
  } else if (!QuotaLeft()) {
    Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ COPIA DE SEGURIDAD ABORTADA POR CUOTA AGOTADA !!!");
  } else {
    Log(LOG_STAMPED, clBlack, 1, "%s", concluded_of(Operation));
  }
  Log(LOG_CONTINUE, clBlack, 0, "\r\n\r\n");
}

void TBackupThread::ShutdownAfterCopy() {
  bool wanted = false;
  RunSync([&wanted] { wanted = g().views.Apagaralterminarlacopia1.checked; });
  if (!wanted || Terminated()) return;
  Log(LOG_NEWLINE, clMaroon, 1, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "<<< APAGANDO EQUIPO >>>");
  Log(LOG_NEWLINE, clMaroon, 1, "%s", "");
  shutdown_computer("Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo.");
  RunSync([] {
    g().views.Apagaralterminarlacopia1.checked = false;
    services().ws->ViewChanged(View::ShutdownItem);
  });
}

void TBackupThread::ScanBeforeCopy() {
  // A scanner that cannot start has said so; the copy is made all the same.
  nod32_scan_before_backup(Session.DefinitionText, ItemsPath);
}

bool TBackupThread::VirusFound() { return g().virus_found != 0; }

void TBackupThread::RebuildScheduleQueue() {
  TBRDef* def = def_ ? def_ : g().current_bdef;
  if (!def) return;
  def->RebuildScheduleQueue();
  def->ShowScheduleQueue();
}

// ---------------------------------------------------------------------------------
// The runs

void TBackupThread::Execute() {
  Session.Operation = Operation;
  if (Operation == JOB_SYNC_SCHEDULE)
    ExecuteScheduleSync();
  else
    ExecuteBackup();
}

void TBackupThread::ExecuteBackup() {
  const uint32_t max = g().max_full_copies;
  BackupSession& s = Session;
  BeginRun();
  ScanBeforeCopy();
  Log(LOG_CONTINUE, clBlack, 0, "\n");

  log_append("\n\n");
  if (!PrepareRun()) return;
  Log(LOG_STAMPED, clBlack, 1, "%s", heading_of(Operation));
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");

  if (!RunOperation(false, OP_LOGIN)) {
    CancelCheck();
    return;
  }
  if (CancelCheck()) return;

  if (Operation == JOB_FULL && max != 0 && s.full_copy_count > max) PruneFullCopies();

  s.rotation_chain_id = 0;
  const bool replaces = (Operation == JOB_FULL && s.full_copy_count >= max) ||
                        (Operation == JOB_CONTINUE && s.full_copy_count > max);
  if (!new_chain_ && max != 0 && replaces) s.rotation_chain_id = OldestChainId();

  if (Operation != JOB_CONTINUE) {
    ResetStatistics();
    s.backup_stats.Operation = Operation;
  }

  if (!LoadDefinitionId()) {
    wire_socket().Close();
    return;
  }

  const bool opened = QuotaLeft();
  if (opened) {
    if (!OpenBackup()) return;
    if (!ConfigBackupInSession()) return;
    Log(LOG_NEWLINE, clBlue, 0, "%s", "");
    if (CancelCheck()) return;
    RunSync([] { services().ws->EnableCancel(true); });
    ProcessItems();
    if (CancelCheck()) return;
    if (RunAborted) return;
    if (WalkFailed) {
      // Nothing was walked: the copy stays open, to be made again.
      LogAborted();
      RunOperation(false, OP_LOGOUT);
      wire_socket().Close();
      RunSync([] { services().ws->EnableMainControls(true, true); });
      EndRun();
      return;
    }
  } else {
    QuotaExhausted();
    if (CancelCheck()) return;
  }

  const bool quota_left = QuotaLeft();
  if (opened) CloseHistory(quota_left);

  if (Operation == JOB_FULL && opened) {
    s.full_copy_count += 1;
    if (quota_left) PruneFullCopies();
  }

  if (opened) {
    ConfigBackupAfterClosing();
    if (CancelCheck()) return;
    s.backup_stats.EndTime = static_cast<uint32_t>(program_clock().Now());
    s.backup_stats.SentAtEnd = session().bytes_sent;
    s.backup_stats.ReceivedAtEnd = session().bytes_received;
    LogSummary();
    const BackupStats& st = s.backup_stats;
    SendNotification(notification_subject(run_outcome(st.Operation, st.DirErrors, st.FileErrors)));
  }

  if (CancelCheck()) return;
  if (!RunOperation(false, OP_LOGOUT)) {
    CancelCheck();
    return;
  }
  if (CancelCheck()) return;

  ClosingLine();
  Completed = true;
  RunSync([] { services().ws->EnableMainControls(true, true); });
  ShutdownAfterCopy();
  EndRun();
}

void TBackupThread::ExecuteScheduleSync() {
  BeginRun();
  // Whatever way it ends, the run gives the controls and CS_OP back.
  struct Ending {
    TBackupThread* t;
    ~Ending() {
      t->RunSync([] { services().ws->EnableMainControls(true, true); });
      t->EndRun();
      g().CS_OP.Release();
    }
  } ending{this};
  // It opened no backup: a cancel leaves no history to close.
  auto cancelled = [this] {
    if (!Terminated()) return false;
    wire_socket().Close();
    Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
    Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ COPIA DE SEGURIDAD CANCELADA POR EL USUARIO !!!");
    Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
    return true;
  };
  if (!RunOperation(false, OP_LOGIN)) {
    cancelled();
    return;
  }
  if (cancelled()) return;
  if (!RunOperation(false, OP_LOGOUT)) {
    cancelled();
    return;
  }
  if (cancelled()) return;
  RunSync([] { services().ws->EnableCancel(true); });
  RebuildScheduleQueue();
}

}  // namespace brisko
