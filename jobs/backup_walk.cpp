// The walk over a definition's items: depth-first, each folder's entries in byte
// order, filters first, names packed into blocks that are sent as they fill, the
// resume point of a continued copy, and the quota checks between blocks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/bdef.h"
#include "core/filters.h"
#include "core/format.h"
#include "core/log.h"
#include "jobs/backup_thread.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/session_state.h"

namespace brisko {

namespace {

std::string shown(const std::string& text) { return escape_percent(text); }

std::string without_trailing_slash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

const char* comparison_text(uint8_t c) {
  static const char* texts[] = {">", ">=", "=", "<", "<="};
  return c <= CMP_LE ? texts[c] : "?";
}

}  // namespace

// ---------------------------------------------------------------------------------
// Quota

void TBackupThread::QuotaChecks() {
  if (!QuotaLeft()) {
    QuotaExhausted();
    return;
  }
  QuotaWarning();
}

void TBackupThread::QuotaWarning() {
  SessionState& G = session();
  if (!QuotaLeft() || Session.quota_warned) return;
  const auto percent = static_cast<unsigned>(static_cast<unsigned __int128>(G.quota_used) * 100 / G.quota_total);
  if (percent <= 90) return;
  BeginReport();
  Log(LOG_STAMPED, clRed, 1, "ATENCION: Su cuota de disco está al %u%%%% de ocupación.", percent);
  Log(LOG_STAMPED, clMaroon, 0, "Su cuota es de %s y está consumiendo ", format_size("", G.quota_total).c_str());
  Log(LOG_CONTINUE, clMaroon, 0, "%s.", format_size("", G.quota_used).c_str());
  Log(LOG_STAMPED, clMaroon, 0, "Le quedan %s libres.", format_size("", G.quota_total - G.quota_used).c_str());
  EndReport();
  SendNotification("Brisko KVT: Consumo de cuota por encima del 90%.");
  Session.quota_warned = true;
}

void TBackupThread::QuotaExhausted() {
  SessionState& G = session();
  BeginReport();
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ CUOTA AGOTADA !!!");
  Log(LOG_STAMPED, clMaroon, 0, "Ha consumido todo el espacio que tenía disponible en el servidor.");
  if (!G.QuotaShowable()) {
    Log(LOG_STAMPED, clMaroon, 0, "%s", QUOTA_NOT_SHOWABLE);
  } else {
    Log(LOG_STAMPED, clMaroon, 0, "Su cuota es de %s y está consumiendo ", format_size("", G.quota_total).c_str());
    Log(LOG_CONTINUE, clMaroon, 0, "%s.", format_size("", G.quota_used).c_str());
  }
  EndReport();
  SendNotification("Brisko KVT: Cuota agotada.");
}

// ---------------------------------------------------------------------------------
// Blocks

bool TBackupThread::SendCurrentBlock() {
  if (!SendBlockAndAnalyze()) return false;
  if (!RunOperation(true, OP_SEND_TASKS)) return false;
  QuotaChecks();
  return !Stopped() && QuotaLeft();
}

void TBackupThread::AddName(const std::string& path) {
  if (!Session.Block.Fits(path.size())) {
    Log(LOG_CONTINUE, clGreen, 0, " OK");
    if (!SendCurrentBlock()) return;
    Session.EmptyBlock();
    Log(LOG_STAMPED, clBlue, 0, "Recopilando elementos ...");
  }
  Session.Block.Add(path);
}

// ---------------------------------------------------------------------------------
// The walk

void TBackupThread::ProcessItems() {
  if (Stopped()) return;
  if (!QuotaLeft()) {
    QuotaExhausted();
    Session.backups_file.reset();
    return;
  }
  QuotaWarning();
  Session.EmptyBlock();
  ItemCursor = &Session.BlockItems[0];
  Session.CountExisting = Operation == JOB_CONTINUE;

  if (Operation == JOB_CONTINUE && ResumePath) {
    struct stat st;
    if (::lstat(without_trailing_slash(*ResumePath).c_str(), &st) != 0) {
      // Nothing to look for: what this copy already holds comes back as "exists".
      Log(LOG_STAMPED, clMaroon, 1, "La posición '%s' ya no existe; se recorren todos los elementos.",
          shown(*ResumePath).c_str());
      ResumePath.reset();
      Session.CountExisting = false;
    }
  }
  if (Operation == JOB_CONTINUE && ResumePath) {
    keepalive_switch(true, true);
    Log(LOG_STAMPED, clBlue, 1, "Continuando a partir de: %s", shown(*ResumePath).c_str());
    Log(LOG_STAMPED, clBlue, 0, "Buscando posición ... ");
  } else {
    Log(LOG_STAMPED, clBlue, 0, "Recopilando elementos ...");
  }

  WalkItems();
  if (ResumePath && !WalkFailed && !Stopped() && QuotaLeft()) {
    // The resume point is gone from the walk: walk again and send everything.
    keepalive_switch(false);
    Log(LOG_STAMPED, clMaroon, 1, "No se encontró la posición '%s'; se recorren todos los elementos.",
        shown(*ResumePath).c_str());
    ResumePath.reset();
    Session.CountExisting = false;
    Log(LOG_STAMPED, clBlue, 0, "Recopilando elementos ...");
    WalkItems();
  }

  if (Session.Block.BlockCount > 0 && !Stopped() && QuotaLeft()) {
    Log(LOG_CONTINUE, clGreen, 0, " OK");
    SendCurrentBlock();
  }
  if (ResumePath) keepalive_switch(false);
  Session.backups_file.reset();
  if (Stopped() || WalkFailed) return;
  Log(LOG_STAMPED, clBlue, 1, "Finalizada la copia de la definición.");
  Log(LOG_STAMPED, clBlue, 0, "%s", "");
}

void TBackupThread::WalkItems() {
  const std::string& items_path = ItemsPath;
  RecordFile<ItemRecord> items = read_items(items_path);
  if (items.error) {
    Log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).", shown(items_path).c_str(),
        errno_text_of(items.error));
    WalkFailed = true;
    return;
  }
  if (items.torn())
    Log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (fichero incompleto).", shown(items_path).c_str());
  for (const ItemRecord& r : items.records) {
    if (Stopped() || !QuotaLeft()) break;
    ProcessItem(r.Path);
  }
}

// What a walk does with a path, judged without following a link: a link to a file
// is read as the file, a link to a folder or one that leads round in a loop is not
// followed. at is the folder the name is relative to (AT_FDCWD for a whole path).
TBackupThread::Kind TBackupThread::Classify(int at, const char* name) {
  struct stat lst, target;
  if (fstatat(at, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Unusable;
  if (S_ISDIR(lst.st_mode)) return Kind::Folder;
  if (S_ISREG(lst.st_mode)) return Kind::File;
  if (!S_ISLNK(lst.st_mode)) return Kind::Unusable;
  if (fstatat(at, name, &target, 0) != 0) return errno == ELOOP ? Kind::LinkLoop : Kind::Unusable;
  if (S_ISREG(target.st_mode)) return Kind::File;
  if (S_ISDIR(target.st_mode)) return Kind::LinkedFolder;
  return Kind::Unusable;
}

void TBackupThread::ProcessItem(const std::string& path) {
  if (Stopped() || !QuotaLeft()) return;
  const bool folder = !path.empty() && path.back() == '/';
  Kind kind = Classify(AT_FDCWD, without_trailing_slash(path).c_str());
  // An item keeps the form it was added with; a kind that no longer matches it
  // cannot be read as that item.
  if (kind != Kind::LinkLoop && folder != (kind == Kind::Folder || kind == Kind::LinkedFolder)) kind = Kind::Unusable;
  ProcessEntry(path, kind);
}

void TBackupThread::ProcessEntry(const std::string& path, Kind kind) {
  if (Stopped() || !QuotaLeft()) return;
  const bool folder = !path.empty() && path.back() == '/';
  if (PathTooLong(path, folder)) return;
  if (kind == Kind::LinkedFolder || kind == Kind::LinkLoop)
    LinkNotFollowed(path, kind == Kind::LinkedFolder);
  else if (folder)
    ProcessFolder(path, kind);
  else
    ProcessFile(path, kind);
}

bool TBackupThread::PathTooLong(const std::string& path, bool folder) {
  if (path.size() <= BACKUP_PATH_MAX) return false;
  Log(LOG_STAMPED, clRed, 1, "Error, la ruta '%s' supera los %zu caracteres permitidos.", shown(path).c_str(),
      BACKUP_PATH_MAX);
  if (folder)
    Session.backup_stats.DirErrors += 1;
  else
    Session.backup_stats.FileErrors += 1;
  return true;
}

bool TBackupThread::ResumeFound(const std::string& path) {
  if (!ResumePath || path != *ResumePath) return false;
  ResumePath.reset();
  Log(LOG_CONTINUE, clGreen, 0, " OK");
  Log(LOG_STAMPED, clBlue, 0, "Recopilando elementos ...");
  keepalive_switch(false);
  return true;
}

void TBackupThread::Exclusion(const FilterRecord& f, const std::string& path, bool folder) {
  BackupStats& st = Session.backup_stats;
  const bool first = st.DirsExcluded == 0 && st.FilesExcluded == 0;
  const std::string p = shown(path);
  if (folder) {
    Log(LOG_STAMPED, clBlue, 0, "    Directorio: %s ", p.c_str());
    if (f.Type == FILTER_EXCLUDE) {
      Log(LOG_CONTINUE, clMaroon, 0, "[Excluido por filtro: EXCLUIR]");
      if (first) log_append("\n");
      log_error("TBackupThread", 727, "Directorio '%s' excluido por filtro: EXCLUIR", path.c_str());
    }
    st.DirsExcluded += 1;
    return;
  }
  Log(LOG_STAMPED, clBlue, 0, "    Fichero: %s ", p.c_str());
  std::string status, day;
  switch (f.Type) {
    case FILTER_EXCLUDE:
      status = "[Excluido por filtro: EXCLUIR]";
      day = "Fichero '" + path + "' excluido por filtro: EXCLUIR";
      break;
    case FILTER_SIZE: {
      const std::string rule = std::string(comparison_text(f.Comparison)) + " " + format_size("", f.Size);
      status = "[Excluido por filtro: EXCLUIR TAMAÑO " + rule + "]";
      day = "Fichero '" + path + "' excluido por filtro: EXCLUIR TAMAÑO " + rule + "]";
      break;
    }
    case FILTER_EXTENSIONS:
      status = "[Excluido por filtro: EXCLUIR:" + f.ExtList.value_or("") + "]";
      day = "Fichero '" + path + "' excluido por filtro: EXCLUIR:" + f.ExtList.value_or("") + "]";
      break;
    default:
      status = "[Excluido por filtro: EXCLUIR " + f.Name + "]";
      day = "Fichero '" + path + "' excluido por filtro: EXCLUIR " + f.Name + "]";
      break;
  }
  Log(LOG_CONTINUE, clMaroon, 0, "%s", shown(status).c_str());
  if (first) log_append("\n");
  log_error("TBackupThread", 700, "%s", day.c_str());
  st.FilesExcluded += 1;
}

// A link to a folder is never followed: it could lead back up the tree or out of
// what the definition names. Nor is a link that leads round in a loop. Either is
// shown once and counted with the excluded entries; the run it was met in counted
// it already when a continued copy passes it on the way to its resume point.
void TBackupThread::LinkNotFollowed(const std::string& path, bool to_folder) {
  if (ResumePath) return;
  if (const FilterRecord* f = def_ ? filter_match(*def_, path) : nullptr) {
    Exclusion(*f, path, to_folder);
    return;
  }
  BackupStats& st = Session.backup_stats;
  const bool first = st.DirsExcluded == 0 && st.FilesExcluded == 0;
  Log(LOG_STAMPED, clBlue, 0, "    Enlace simbólico: %s ", shown(path).c_str());
  Log(LOG_CONTINUE, clMaroon, 0, "%s",
      to_folder ? "[Enlace a un directorio: no se sigue]" : "[Enlace en bucle: no se sigue]");
  if (first) log_append("\n");
  log_error("TBackupThread", to_folder ? 727 : 700, "Enlace simbólico '%s' no seguido: %s", path.c_str(),
            to_folder ? "enlace a un directorio" : "enlace en bucle");
  (to_folder ? st.DirsExcluded : st.FilesExcluded) += 1;
}

void TBackupThread::ProcessFolder(const std::string& path, Kind kind) {
  BackupStats& st = Session.backup_stats;
  if (const FilterRecord* f = def_ ? filter_match(*def_, path) : nullptr) {
    Exclusion(*f, path, true);
    return;
  }
  // Listed only when it is a folder itself, never through a link put in its place.
  const std::string bare = without_trailing_slash(path);
  int fd = kind == Kind::Folder ? ::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (fd >= 0 && !dir) ::close(fd);
  if (!dir) {
    Log(LOG_STAMPED, clRed, 1, "Error, no se pudo acceder al directorio '%s'.", shown(path).c_str());
    st.DirErrors += 1;
    return;
  }
  std::vector<std::pair<std::string, Kind>> entries;
  errno = 0;
  bool listed = true;
  for (;;) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      listed = errno == 0;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const Kind k = Classify(dirfd(dir), e->d_name);
    entries.emplace_back(std::move(name), k);
  }
  closedir(dir);
  if (!listed) {
    Log(LOG_STAMPED, clRed, 1, "Error, no se pudo acceder al directorio '%s'.", shown(path).c_str());
    st.DirErrors += 1;
    return;
  }
  std::sort(entries.begin(), entries.end());

  if (ResumePath)
    ResumeFound(path);
  else
    AddName(path);

  for (const auto& [name, k] : entries) {
    if (Stopped() || !QuotaLeft()) return;
    std::string child = path + name;
    if (k == Kind::Folder) child += '/';
    ProcessEntry(child, k);
  }
}

void TBackupThread::ProcessFile(const std::string& path, Kind kind) {
  BackupStats& st = Session.backup_stats;
  if (ResumePath) {
    ResumeFound(path);
    return;
  }
  // An earlier attempt of this run named it and counted it.
  if (Session.FailedFiles.count(path)) return;
  if (const FilterRecord* f = def_ ? filter_match(*def_, path) : nullptr) {
    Exclusion(*f, path, false);
    return;
  }
  FilePtr probe(kind == Kind::File ? open_regular_file(path) : nullptr);
  if (!probe) {
    Log(LOG_STAMPED, clRed, 1, "Error, no se pudo acceder al fichero '%s'.", shown(path).c_str());
    st.FileErrors += 1;
    return;
  }
  probe.reset();
  AddName(path);
}

}  // namespace brisko
