/*
 * Runs one restore job on its own thread. Execute logs in, then follows the mode. A backup or
 * folder restore fetches the restore list and consumes it from its end, one record at a time. A
 * file restore walks the chosen files. A browse fetches a listing that BuildTree hands to the
 * window thread. Each entry goes through RestoreEntry: folders are created and their attributes
 * deferred to ApplyFolderAttributes, while files are fetched by a server exchange into DestBuffer.
 * Current, OwnItem, Request's counters, the overwrite answers and Ended are shared by these steps.
 * After logout the counts are reported, the scan runs, and Finish frees the operation lock and the
 * slot.
 */
#include "jobs/restore_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codec/restore_list.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "jobs/nod32.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/restore_parts.h"

namespace brisko {

namespace {

std::string shown(const std::string& text) { return escape_percent(text); }

// lstat looks at the link itself, so a dangling link at the destination still counts as existing
// and raises the overwrite question.
bool exists_here(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links: the entry's own path on this machine must be a regular file for RestoreEntry to
// choose OP_RESTORE_FILE over OP_RESTORE_FULL.
bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && file_exists(path);
}

}  // namespace

TRestoreThread::TRestoreThread(RestoreJob job) : job_(std::move(job)) {
  Mode = job_.Mode;
  TreeRoot = job_.TreeRoot;
  ListNode = job_.ListNode;
  Request.DefId = job_.Definition.DefId;
  Request.ChainId = job_.Record.ChainId;
  Request.BackupId = job_.Record.BackupId;
  // A whole backup is asked for without a prefix.
  Request.Prefix = Mode == RESTORE_BACKUP ? std::string() : job_.Prefix;
  destination_ = job_.Destination;
  // The trailing slash lets DestinationOf join by dropping the path's leading '/': "/mnt/r" and
  // "/a/b" give "/mnt/r/a/b".
  if (!destination_.empty() && destination_.back() != '/') destination_ += '/';
  Request.DestRoot = destination_;
}

TRestoreThread::~TRestoreThread() = default;

// Every ending goes through here: the main controls come back on the window thread, CS_OP is
// released and the slot is marked as not running.
void TRestoreThread::Finish() {
  Synchronize([] { services().ws->EnableMainControls(true, false); });
  g().CS_OP.Release();
  job_slots().SetRunning<TRestoreThread>(false, this);
}

void TRestoreThread::Cancelled() {
  keepalive_switch(false);
  wire_socket().Close();
  // The lines go before the lock: the next job's lines come after them.
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "¡¡¡ RESTAURACION DE ARCHIVOS CANCELADA POR EL USUARIO !!!");
  Log(LOG_NEWLINE, clMaroon, 0, "%s", "");
  Finish();
  // Set last, so RunOperation and the list loops stop once the cleanup is done.
  Ended = true;
}

bool TRestoreThread::RunOperation(bool retry, uint32_t operation) {
  if (Ended) return false;
  // Snapshots of the counters let ExchangeFailed tell whether this exchange itself refused a body
  // or met a local failure.
  refused_before_ = Request.RefusedBodies;
  local_failures_before_ = Request.LocalFailures;
  Request.Item = Current;
  Request.DestPath = DestBuffer;
  return RunExchange(retry, operation, &Request);
}

bool TRestoreThread::EndedByCancel() {
  if (!Terminated()) return false;
  Cancelled();
  return true;
}

std::optional<bool> TRestoreThread::ExchangeFailed() {
  keepalive_switch(false);
  // Neither counter moved: the failure is left to the caller's handling.
  if (Request.RefusedBodies == refused_before_ && Request.LocalFailures == local_failures_before_)
    return std::nullopt;
  // That entry is an error (another attempt would get the same body, or meet the
  // same full disk); the rest of its body was never read, so the next entries go on
  // in a new session.
  wire_socket().Close();
  return RunExchange(false, OP_LOGIN);
}

void TRestoreThread::EndAborted() {
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ RESTAURACION DE ARCHIVOS ABORTADA !!!\r\n\r\n");
  Finish();
  wire_socket().Close();
  Ended = true;
}

bool TRestoreThread::DestinationOf(const std::string& path) {
  std::string dest;
  // Only paths that restore_path_acceptable accepts are joined, and an empty destination refuses
  // every entry.
  if (restore_path_acceptable(path)) dest = destination_ + path.substr(1);
  if (dest.empty() || destination_.empty()) {
    Log(LOG_STAMPED, clRed, 1, "Error, ruta no permitida: '%s'.", shown(path).c_str());
    ++RefusedPaths;
    return false;
  }
  // Room must remain for the terminating NUL, so a dest exactly sizeof DestBuffer long is refused.
  if (dest.size() >= sizeof DestBuffer) {
    Log(LOG_STAMPED, clRed, 1, "Error, la ruta '%s' es demasiado larga.", shown(dest).c_str());
    ++RefusedPaths;
    return false;
  }
  std::memcpy(DestBuffer, dest.c_str(), dest.size() + 1);
  return true;
}

void TRestoreThread::RestoreFolder(const std::string& dest) {
  // The destination itself ("/" of the copy) is the user's folder: left as it is.
  if (Current->Path.find_first_not_of('/') == std::string::npos) {
    Log(LOG_CONTINUE, clGreen, 0, "OK");
    return;
  }
  if (!make_restore_dirs(destination_, dest)) {
    Log(LOG_CONTINUE, clRed, 1, "[Error al crear el directorio '%s' (%s)]", shown(dest).c_str(), errno_text());
    return;
  }
  // Its attributes wait until its content is in place: a folder without write
  // permission must not keep its files out.
  folders_.emplace_back(dest, Current->Attributes);
  Log(LOG_CONTINUE, clGreen, 0, "OK");
}

bool TRestoreThread::MayOverwrite(const std::string& dest) {
  // No question is asked after "yes to all", nor when nothing is at dest.
  if (overwrite_all_ || !exists_here(dest)) return true;
  // After "no to all" every existing file is refused without asking again.
  if (!overwrite_none_) {
    // The session stays alive while the question waits for its answer.
    keepalive_switch(true, true);
    OverwriteAnswer a = OverwriteAnswer::No;
    Synchronize([&a] { a = services().ws->AskOverwrite(); });
    keepalive_switch(false);
    overwrite_yes_ = a == OverwriteAnswer::Yes;
    overwrite_all_ = a == OverwriteAnswer::YesToAll;
    overwrite_no_ = a == OverwriteAnswer::No;
    overwrite_none_ = a == OverwriteAnswer::NoToAll;
    // Yes and YesToAll allow the write; the four flags keep only the last answer.
    if (!overwrite_no_ && !overwrite_none_) return true;
  }
  Log(LOG_CONTINUE, clMaroon, 0, "[Sobreescritura no permitida]");
  return false;
}

void TRestoreThread::RestoreEntry() {
  const std::string path = Current->Path;
  const bool folder = Current->IsFolder();
  Log(LOG_STAMPED, clBlue, 0, folder ? "    Directorio: %s" : "    Fichero: %s", shown(path).c_str());
  if (!DestinationOf(path)) return;
  const std::string dest = DestBuffer;
  Log(LOG_STAMPED, clBlue, 0, "        Restaurando en: %s ... ", shown(dest).c_str());
  if (folder) {
    RestoreFolder(dest);
    return;
  }
  if (!MayOverwrite(dest)) return;
  if (!make_restore_dirs(destination_, dest)) {
    Log(LOG_CONTINUE, clRed, 1, "[Error al crear el directorio de '%s' (%s)]", shown(dest).c_str(), errno_text());
    ++Request.LocalFailures;
    return;
  }
  // Retried on failure, unlike the login, list and logout operations.
  RunOperation(true, regular_file(path) ? OP_RESTORE_FILE : OP_RESTORE_FULL);
}

void TRestoreThread::ApplyFolderAttributes() {
  // Deepest first, so that a parent's permissions never stop a child's change.
  std::sort(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [dest, attributes] : folders_) {
    FdGuard folder = open_restore_folder(destination_, dest, false);
    if (!folder || !apply_restored_attributes(folder.get(), attributes))
      Log(LOG_STAMPED, clRed, 1, "Error, no se pudieron aplicar los atributos de '%s' (%s).", shown(dest).c_str(),
          errno_text());
  }
  // Cleared so that a later call never applies the same attributes twice.
  folders_.clear();
}

// Records are read from the list's end; each is handed to fn, then cut off the file at its start.
// A stopped run therefore leaves just the records not yet handled, and the file is deleted once
// its first record is gone.
TRestoreThread::ListEnd TRestoreThread::ConsumeList(const std::function<void(RestoreItem&)>& fn) {
  const std::string path = restore_list_path(g());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
    Log(LOG_CONTINUE, clGreen, 0, "OK [No existen ficheros a restaurar]");
    return ListEnd::Empty;
  }
  // Opened for update because each handled record is truncated away.
  FilePtr list(std::fopen(path.c_str(), "r+be"));
  if (!list) {
    Log(LOG_CONTINUE, clRed, 1, "Error, no se pudo abrir el fichero '%s' (%s).", shown(path).c_str(), errno_text());
    return ListEnd::Stopped;
  }
  for (;;) {
    RestoreItem item;
    off_t start = 0;
    // Cleared so a ReadError reports the read's own errno and not a stale one.
    errno = 0;
    switch (read_last_restore_record(list.get(), &item, &start)) {
      case ListRecordRead::Ok:
        fn(item);
        // Returning before the truncation keeps the record in hand in the list.
        if (Ended) return ListEnd::Stopped;
        break;
      case ListRecordRead::TooLong:
        // Skipped: the entries behind it are still restored.
        Log(LOG_STAMPED, clRed, 1, "Error, el nombre de fichero es demasiado largo.");
        break;
      case ListRecordRead::Damaged:
        Log(LOG_CONTINUE, clRed, 1, "Error, leyendo del fichero '%s' (registro no válido).", shown(path).c_str());
        return ListEnd::Stopped;
      case ListRecordRead::ReadError:
        Log(LOG_CONTINUE, clRed, 1, "Error, leyendo del fichero '%s' (%s).", shown(path).c_str(), errno_text());
        return ListEnd::Stopped;
    }
    // The stream is flushed before its descriptor is truncated at the record's start.
    if (std::fflush(list.get()) != 0 || ::ftruncate(::fileno(list.get()), start) != 0) {
      Log(LOG_CONTINUE, clRed, 1, "Error, al escribir en el fichero '%s' (%s).", shown(path).c_str(), errno_text());
      return ListEnd::Stopped;
    }
    // start 0 means the file's first record has just been handled: the list is used up.
    if (start == 0) {
      list.reset();
      ::unlink(path.c_str());
      return ListEnd::Used;
    }
  }
}

void TRestoreThread::RestoreAll() {
  Log(LOG_STAMPED, clBlue, 0, "Restaurando ficheros ... ");
  ConsumeList([this](RestoreItem& item) {
    // Copied into OwnItem so Current points at storage owned by the thread, not at the loop's
    // item.
    OwnItem = item;
    Current = &OwnItem;
    RestoreEntry();
  });
  // Folder attributes are not applied after a cancel or an abort.
  if (!Ended) ApplyFolderAttributes();
}

void TRestoreThread::RestoreSelected() {
  for (const RestoreFileChoice& c : job_.Files) {
    if (Ended) return;
    // Reset so fields from the previous choice never carry over.
    OwnItem = RestoreItem{};
    OwnItem.Path = c.Path;
    OwnItem.VersionId = c.VersionId;
    OwnItem.BackupStamp = c.BackupStamp;
    OwnItem.Size = c.Size;
    OwnItem.Attributes = c.Attributes;
    OwnItem.Time = c.Time;
    Current = &OwnItem;
    RestoreEntry();
  }
  if (!Ended) ApplyFolderAttributes();
}

void TRestoreThread::BuildTree() {
  std::vector<RestoreItem> items;
  // Items are only collected here; the tree itself is changed on the window thread.
  ListEnd end = ConsumeList([&items](RestoreItem& item) { items.push_back(std::move(item)); });
  RestoreNode* root = TreeRoot;
  // The chosen node is only refreshed when the whole list was consumed.
  RestoreNode* shown_node = end == ListEnd::Used ? ListNode : nullptr;
  // The tree belongs to the window: it changes there, and only while it still
  // holds the nodes this job was given.
  Synchronize([&] {
    MainViews& v = g().views;
    if (root && v.ResDir.Holds(root))
      for (const RestoreItem& item : items) restore_tree_add(*root, item);
    if (shown_node && v.ResDir.Holds(shown_node)) {
      shown_node->Expanded = true;
      v.ResFiles.Clear();
      if (shown_node->Data)
        for (const auto& item : shown_node->Data->Versions) add_restore_file_row(v.ResFiles, *item, false);
    }
    services().ws->ViewChanged(View::RestoreBrowser);
  });
}

void TRestoreThread::Scan() {
  // No scan when it is off, not asked for by the job, or when only browsing.
  if (g().cfg.NOD32_SCAN == 0 || !job_.Scan || Mode == RESTORE_BROWSE_NODE) return;
  std::string target = destination_;
  // A folder's files lie below the destination under its path; a whole copy, or
  // the root folder, is all of the destination.
  if (Mode != RESTORE_BACKUP && Request.Prefix.size() > 1) target += Request.Prefix.substr(1);
  nod32_scan_restored(target);
}

void TRestoreThread::Execute() {
  job_slots().SetRunning<TRestoreThread>(true);
  SetLowestPriority();
  const bool browse = Mode == RESTORE_BROWSE_NODE;
  log_append("\r\n\r\n");
  Log(LOG_STAMPED, clBlack, 1, browse ? "<<< OBTENIENDO LISTADO DE FICHEROS" : "<<< INICIANDO RESTAURACION DE ARCHIVOS");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  // The overwrite answers hold for one run only.
  overwrite_yes_ = overwrite_all_ = overwrite_no_ = overwrite_none_ = false;
  sweep_restore_parts(g());

  if (!RunOperation(false, OP_LOGIN)) return;
  switch (Mode) {
    case RESTORE_BACKUP:
    case RESTORE_DIRECTORY:
      if (!RunOperation(false, OP_GET_RESTORE_LIST)) return;
      RestoreAll();
      break;
    case RESTORE_FILES:
      Log(LOG_STAMPED, clBlue, 0, "Restaurando ficheros ... ");
      RestoreSelected();
      break;
    case RESTORE_BROWSE_NODE:
      if (!RunOperation(false, OP_GET_RESTORE_LIST_NODE)) return;
      break;
    default:
      break;
  }
  // No logout after a cancel or an abort, which have already closed the socket.
  if (Ended || !RunOperation(false, OP_LOGOUT)) return;
  if (browse) {
    Log(LOG_STAMPED, clBlue, 0, "Construyendo árbol de ficheros ... ");
    BuildTree();
    Log(LOG_CONTINUE, clGreen, 0, "OK\r\n");
    // The listing was asked for on the restore page: its result is shown there.
    Synchronize([] { services().ws->ShowRestorePage(); });
  }
  if (RefusedPaths > 0)
    Log(LOG_STAMPED, clRed, 1, "Entradas rechazadas por su ruta: %u.", static_cast<unsigned>(RefusedPaths));
  if (Request.RefusedBodies > 0)
    Log(LOG_STAMPED, clRed, 1, "Ficheros rechazados por su tamaño: %u.", static_cast<unsigned>(Request.RefusedBodies));
  if (Request.LocalFailures > 0)
    Log(LOG_STAMPED, clRed, 1, "Ficheros con errores de lectura o escritura: %u.",
        static_cast<unsigned>(Request.LocalFailures));
  Log(LOG_STAMPED, clBlack, 1, browse ? "<<< LISTADO DE FICHEROS OBTENIDO" : "<<< RESTAURACION DE ARCHIVOS CONCLUIDA");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n\r\n");
  // Runs before Finish, so the slot still shows the restore as running while it scans.
  Scan();
  Finish();
}

bool launch_restore(const RestoreJob& job) {
  return launch_in_slot(std::make_unique<TRestoreThread>(job));
}

}  // namespace brisko
