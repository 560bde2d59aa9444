#include "jobs/cfg_backup_thread.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "codec/cfg_wire.h"
#include "core/format.h"
#include "core/globals.h"
#include "jobs/job_slots.h"
#include "protocol/cfg_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"

namespace brisko {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool is_saved_password_file(const std::string& wire_name) {
  const std::string& saved = g().cfg.LICENSE2;
  if (saved.empty()) return false;
  if (saved == wire_name) return true;
  struct stat a, b;
  return ::stat(program_path(saved).c_str(), &a) == 0 &&
         ::stat(program_path(cfg_relative_path(wire_name)).c_str(), &b) == 0 && same_file(a, b);
}

TCfgBackupThread::TCfgBackupThread(bool standalone) : TCfgThread(standalone) {}

void TCfgBackupThread::EmptySlot() { job_slots().Clear(this); }

void TCfgBackupThread::Execute() {
  SetLowestPriority();
  Failed = 0;
  if (Standalone) {
    log_append("\n\n");
    LogTitle("=== COPIA DE LA CONFIGURACION ACTUAL ===");
    if (!RunExchange(false, OP_LOGIN)) return;
  }
  LogCopyLine();
  if (!RunExchange(false, OP_CFG_BACKUP_BEGIN)) return;
  if (!SendFiles()) return;
  if (Standalone) {
    if (!RunExchange(false, OP_LOGOUT)) return;
    LogTitle("=== COPIA DE CONFIGURACION CONCLUIDA ===");
    GiveBackJob();
  }
  ClearSlot();
}

void TCfgBackupThread::ListDirectory(const std::string& folder, std::vector<OutgoingFile>& out) {
  // "etc\bdef\" names the folder as its files' prefix does.
  std::string prefix = folder;
  if (prefix.back() != '\\') prefix += '\\';
  std::unique_ptr<DIR, DirCloser> dir(::opendir(program_path(cfg_relative_path(prefix)).c_str()));
  if (!dir) return;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::string name = prefix + entry;
    struct stat st;
    if (::stat(program_path(cfg_relative_path(name)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A name the wire cannot carry (a '\' in it, too long, a restore's temporary
    // file) stays home.
    if (!cfg_wire_name_ok(name) || is_saved_password_file(name)) continue;
    out.push_back({name, static_cast<uint64_t>(st.st_size)});
  }
}

bool TCfgBackupThread::SendFiles() {
  std::vector<OutgoingFile> files;
  ListDirectory("etc", files);
  ListDirectory("etc\\bdef", files);
  // The server answers nothing after a file's body: a file it could not keep shows
  // only at the next request. The largest go first, so a file over the server's
  // limit is followed by one whose answer tells.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  for (const OutgoingFile& f : files) {
    sending_ = f.name;
    const ConfigFileRequest file{f.name};
    if (!RunExchange(true, OP_CFG_BACKUP_FILE, &file)) return false;
    last_sent_ = f.name;
    sending_.clear();
  }
  return true;
}

std::optional<bool> TCfgBackupThread::ExchangeFailed() {
  keepalive_switch(false);
  return std::nullopt;
}

bool TCfgBackupThread::RetriesHere() {
  // On its own, and inside a deletion whose session this just closed, the same file
  // goes once more in a new session; inside a backup, a new run of the backup may.
  if (Standalone || !InsideBackup) return true;
  RetryWanted = 1;
  return false;
}

void TCfgBackupThread::LogCopyLine() {
  // Its seven blanks are the room the uploads' progress tail takes.
  Log(LOG_STAMPED, clBlue, 1, "Copia de la configuración actual ...       ");
}

// The login's line is the last one now: the uploads' progress gets its own again.
void TCfgBackupThread::LoggedInAgain() { LogCopyLine(); }

void TCfgBackupThread::EndAborted() {
  if (!sending_.empty()) {
    // The file whose upload failed, and the last one the server took before it: a
    // file the server could not keep is only seen at the request after it.
    std::string after;
    if (!last_sent_.empty()) after = ", tras '" + escape_percent(last_sent_) + "'";
    Log(LOG_STAMPED, clRed, 1, "ERROR: La configuración no quedó guardada en el servidor: falló el envío de '%s'%s.",
        escape_percent(sending_).c_str(), after.c_str());
  }
  Abort("¡¡¡ COPIA DE CONFIGURACION ABORTADA !!!\r\n\r\n");
}

std::unique_ptr<TCfgBackupThread> run_config_backup_step(bool inside_backup) {
  auto cfg = std::make_unique<TCfgBackupThread>(false);
  cfg->InsideBackup = inside_backup ? 1 : 0;
  JobSlots& slots = job_slots();
  slots.Set(cfg.get());
  try {
    cfg->Resume();
    cfg->WaitFor();
  } catch (const std::system_error&) {
    cfg->Failed = 1;  // no thread: the step did not run
  }
  slots.Set<TCfgBackupThread>(nullptr);
  return cfg;
}

bool launch_config_backup() {
  return launch_in_slot(std::make_unique<TCfgBackupThread>(true));
}

}  // namespace brisko
