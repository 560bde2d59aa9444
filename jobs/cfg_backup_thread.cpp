#include "jobs/cfg_backup_thread.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "core/globals.h"
#include "protocol/cfg_ops.h"
#include "protocol/cfg_wire.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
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

TCfgBackupThread::TCfgBackupThread(bool standalone) : TCfgThread(standalone, &JobSlots::cfg_backup_thread) {}

void TCfgBackupThread::Execute() {
  SetLowestPriority();
  Failed = 0;
  if (Standalone) {
    log_append("\n\n");
    LogTitle("=== COPIA DE LA CONFIGURACION ACTUAL ===");
    if (!RunOperation(false, OP_LOGIN)) return;
  }
  Log(LOG_STAMPED, clBlue, 1, "Copia de la configuración actual ...       ");
  if (!RunOperation(false, OP_CFG_BACKUP_BEGIN)) return;
  if (!SendDirectory("etc") || !SendDirectory("etc\\bdef")) return;
  if (Standalone) {
    if (!RunOperation(false, OP_LOGOUT)) return;
    LogTitle("=== COPIA DE CONFIGURACION CONCLUIDA ===");
    GiveBackJob();
  }
  ClearSlot();
}

bool TCfgBackupThread::SendDirectory(const std::string& folder) {
  // "etc\bdef\" names the folder as its files' prefix does.
  std::string prefix = folder;
  if (prefix.back() != '\\') prefix += '\\';
  std::unique_ptr<DIR, DirCloser> dir(::opendir(program_path(cfg_relative_path(prefix)).c_str()));
  if (!dir) return true;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::string name = prefix + entry;
    struct stat st;
    if (::stat(program_path(cfg_relative_path(name)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A name the wire cannot carry (a '\' in it, too long) stays home.
    if (!cfg_wire_name_ok(name) || is_saved_password_file(name)) continue;
    if (!RunOperation(true, OP_CFG_BACKUP_FILE, name)) return false;
  }
  return true;
}

bool TCfgBackupThread::RunOperation(bool retry, uint32_t operation, const std::string& argument) {
  const ConfigFileRequest file{argument};
  uint32_t result = run_exchange(g(), session(), operation, &file);
  if (result == RESULT_OK) return true;
  if (!retry) {
    Abort("¡¡¡ COPIA DE CONFIGURACION ABORTADA !!!\r\n\r\n");
    return false;
  }
  keepalive_switch(false);
  wire_socket().Close();
  if (!Standalone && InsideBackup) {
    RetryWanted = 1;
    return false;
  }
  // On its own, and inside a deletion whose session this just closed: a new login
  // and the same file once more.
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  Log(LOG_STAMPED, clMaroon, 1, "--- REINTENTANDO ---");
  Log(LOG_STAMPED, clMaroon, 1, "%s", "");
  return RunOperation(false, OP_LOGIN) && RunOperation(false, operation, argument);
}

std::unique_ptr<TCfgBackupThread> run_config_backup_step(bool inside_backup) {
  auto cfg = std::make_unique<TCfgBackupThread>(false);
  cfg->InsideBackup = inside_backup ? 1 : 0;
  JobSlots& slots = job_slots();
  {
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    slots.cfg_backup_thread = cfg.get();
  }
  try {
    cfg->Resume();
    cfg->WaitFor();
  } catch (const std::system_error&) {
    cfg->Failed = 1;  // no thread: the step did not run
  }
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  slots.cfg_backup_thread = nullptr;
  return cfg;
}

bool launch_config_backup() {
  return launch_in_slot(std::make_unique<TCfgBackupThread>(true), &JobSlots::cfg_backup_thread);
}

}  // namespace brisko
