#include "core/init_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "codec/brisko_version.h"
#include "codec/delta_messages.h"
#include "codec/sched_time.h"
#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/cfg.h"
#include "core/cfg_restore_temps.h"
#include "core/keystore.h"
#include "core/log.h"
#include "core/user_program_folder.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/little_endian.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace brisko {

namespace {


bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string absolute_dir(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved)) return resolved;
  if (!dir.empty() && dir[0] == '/') return dir;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return dir;
  return join_path(cwd, dir);
}

// Programs the scanner's command line names are looked for in the program's own
// folders first; the system's folders stay reachable after them.
void set_program_search_path() {
  const std::string& dir = g().program_dir;
  std::string path = dir + "/bin:" + dir + "/DLL:" + dir;
  const char* old = std::getenv("PATH");
  if (old && *old) path += std::string(":") + old;
  setenv("PATH", path.c_str(), 1);
}

void allocate_transfer_buffers() {
  Globals& gl = g();
  size_t size = gl.cfg.ZLIB_BUFFER_SIZE > 0 ? static_cast<size_t>(gl.cfg.ZLIB_BUFFER_SIZE) : 0;
  try {
    gl.zlib_in_buffer.assign(size, 0);
    gl.zlib_out_buffer.assign(size + 4, 0);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    FATAL_ERROR("ERROR: malloc() (%s).", errno_text());
  }
}

// A start that cannot go on: the reason in a box and on standard error, exit code 1.
// Nothing is written into the program folder, which may not be usable.
[[noreturn]] void stop_start(const std::string& text) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (!services().ws->BoxesReachStandardError()) std::fputs(line.c_str(), stderr);
  run_on_ui([&] { services().ws->InfoBox(line); });
  std::fflush(nullptr);
  std::_Exit(1);
}

std::string user_caption() {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Brisko Copia Remota (USUARIO: %4.u / %.8lu)", static_cast<unsigned>(g().user_group),
                static_cast<unsigned long>(g().user_number));
  return buf;
}

}  // namespace

std::string choose_program_dir(const char* argv0, const char* xdg_data_home, const char* home) {
  std::string dir = absolute_dir(program_dir_from_argv0(argv0));
  const std::string prefix = installed_prefix(dir);
  if (prefix.empty()) return dir;
  // The installed client itself: the user's own folder, never the prefix.
  const std::string own = user_program_dir(xdg_data_home, home);
  if (own.empty()) stop_start("No se encuentra la carpeta personal del usuario: ni XDG_DATA_HOME ni HOME.");
  const std::string failed = prepare_user_program_dir(own, prefix);
  if (!failed.empty()) stop_start(failed);
  return own;
}

bool chdir_to_program_dir(const char* argv0) {
  std::string dir = choose_program_dir(argv0, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  g().program_dir = dir;
  return chdir(dir.c_str()) == 0;
}

void check_account_files() {
  const std::string& dir = g().program_dir;
  if (path_exists(program_path(PARAM_FILE))) return;
  stop_start(missing_account_files_text(dir, missing_account_files(dir)));
}

InstanceLock take_single_instance() { return g().instance_lock.Acquire(g().program_dir, INSTANCE_LOCK_NAME); }

void check_single_instance(StartupWindow& window) {
  InstanceLock lock = take_single_instance();
  if (lock == InstanceLock::Taken) return;
  // A folder we cannot lock in is no sign of a second program: say what failed.
  if (lock == InstanceLock::Failed)
    FATAL_ERROR("ERROR: No se puede crear el fichero de bloqueo %s: %s", g().instance_lock.Path().c_str(),
                errno_text_of(g().instance_lock.Error()));
  window.HideMainWindow();
  WARNING_BOX("ATENCION: Ya existe un proceso Brisko KVT ejecutándose en memoria.");
  std::fflush(nullptr);
  std::_Exit(0);
}

void init_globals() {
  Globals& gl = g();
  set_program_search_path();
  allocate_transfer_buffers();
  gl.restore_destination.clear();
  // CS_LOG, CS_OP, CS_THREADS and CS_SCHED are made with the state object, CS_WIRE
  // with the session.
  // The session (addresses, counters, the wire's key) and the worker slots are the
  // layers' own parts, made fresh with them before start-up runs.
  // The resident keep-alive exchange belongs to the protocol layer, above this one:
  // the program's main starts it as soon as start-up returns.
  start_update_thread();
  if (path_exists(program_path(gl.cfg.LICENSE3))) {
    load_user_identity();
    std::string caption = user_caption();
    run_on_ui([&] { services().ws->SetCaption(caption); });
  } else {
    gl.keep_key_on_server = 0;
  }
  // The scheduler page's control tables belong to that page and are made with it.
  create_sched_queue();
  install_key_positions();
  create_current_bdef();
  run_on_ui([] { services().ws->RebuildHistoryTree(); });
  gl.key_store_unlocked = false;
  gl.first_activation = true;
  gl.missed_runs_pending = false;
  read_own_version();
}

void load_user_identity() {
  Globals& gl = g();
  std::string path = program_path(gl.cfg.LICENSE3);
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) {
    gl.user_group = 0;
    gl.user_number = 0;
    gl.keep_key_on_server = 0;
    return;
  }
  uint8_t b[4];
  errno = 0;
  if (std::fread(b, 1, 2, f.get()) == 2) {
    gl.user_group = get_u16le(b);
    if (std::fread(b, 1, 4, f.get()) == 4) {
      gl.user_number = get_u32le(b);
      if (std::fread(b, 1, 4, f.get()) == 4) {
        gl.keep_key_on_server = get_u32le(b);
        return;
      }
    }
  }
  f.reset();
  status_log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).", path.c_str(), errno_text());
}

MissedRun missed_run_node(const SchedEntryImage& entry, const std::string& def_name) {
  std::tm tm = due_local_time(entry.Due);
  MissedRun run;
  run.text = format_text(1024, "[%.4d/%.2d/%.2d %.2d:%.2d:%.2d] %s ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec, def_name.c_str());
  run.children.push_back(entry.Full ? "Copia COMPLETA" : "Copia incremental");
  if (entry.ShutDown) run.children.push_back("Apagar ordenador");
  return run;
}

void load_missed_events(int32_t now, const std::function<std::string(uint32_t)>& name_by_id) {
  Globals& gl = g();
  std::string path = program_path(gl.cfg.SCHED_QUEUE_FILE);
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) return;
  gl.missed_runs_pending = false;
  uint8_t image[SCHED_ENTRY_SIZE];
  // A torn last entry is not an entry: reading stops there like at the end.
  while (std::fread(image, 1, SCHED_ENTRY_SIZE, f.get()) == SCHED_ENTRY_SIZE) {
    SchedEntryImage entry = decode_sched_entry(image);
    if (!(now > entry.Due)) continue;
    if (!gl.missed_runs_pending) {
      gl.missed_runs.clear();
      gl.missed_runs_pending = true;
    }
    gl.missed_runs.push_back(missed_run_node(entry, name_by_id(entry.DefId)));
  }
  if (std::ferror(f.get()))
    status_log(LOG_CONTINUE, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", path.c_str(), errno_text());
}

void load_missed_events() { load_missed_events(now_time_t(), definition_name_by_id); }

void parse_version(const std::string& text, uint32_t out[4]) {
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    out[i] = 0;
    if (*p == '\0') continue;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    out[i] = static_cast<uint32_t>(v);
    p = end;
    if (*p != '\0') ++p;  // one separator
  }
}

void read_own_version() {
  uint32_t v[4];
  parse_version(BRISKO_VERSION_TEXT, v);
  Globals& gl = g();
  gl.version_major = v[0];
  gl.version_minor = v[1];
  gl.version_release = v[2];
  gl.version_build = v[3];
}

bool decide_hidden_start(int argc, bool missed_runs_pending, bool license1_exists, bool license2_exists) {
  return argc > 1 && !missed_runs_pending && license1_exists && license2_exists;
}

bool hidden_start_wanted(int argc) {
  const Globals& gl = g();
  return decide_hidden_start(argc, gl.missed_runs_pending, path_exists(program_path(gl.cfg.LICENSE1)),
                             path_exists(program_path(gl.cfg.LICENSE2)));
}

void hidden_start_steps() {
  hidden_start_unlock_key_store();
  hidden_start_rebuild_schedule_queue();
  g().first_activation = false;
}

std::string banner_text() {
  const std::string dashes(98, '-');
  const Globals& gl = g();
  return dashes + "\r\n" +
         format_text(256, "  Brisko Copia Remota  -  versión %u.%u.%u.%u\r\n", gl.version_major, gl.version_minor,
                     gl.version_release, gl.version_build) +
         "  Copia de seguridad remota de sus ficheros\r\n" + dashes + "\r\n\r\n";
}

void write_banner() { status_log(LOG_CONTINUE, clBlack, 0, "%s", banner_text().c_str()); }

void init_steps(int argc, char** argv, StartupWindow& window) {
  // The delta library's warnings are no news to a user, and its errors come back
  // to the caller, whose red line says what failed: none reaches standard error.
  route_delta_messages(nullptr);
  chdir_to_program_dir(argc > 0 ? argv[0] : nullptr);
  check_single_instance(window);
  // Only now, with the instance lock: no running restore is still writing them.
  remove_cfg_restore_temps();
  check_account_files();
  cfg_load();
  init_globals();
  window.Maximize();
  load_missed_events();
  window.LayOut();
  window.ApplyNod32(g().cfg.NOD32_SCAN);
  window.ShowDefinitionPage();
  window.ChooseLogControl(g().cfg.RICHEDIT_LOG != 0);
  write_banner();
  // Switched on last: a remote launch never finds a part of the state missing, and
  // its lines (a port that cannot be bound) come after the banner.
  start_remote_launch_listener();
}

// ---- steps that reach the jobs layer, the queue and the definitions ----

// The remote-launch listener on API_IP:API_PORT.
void start_remote_launch_listener() {
  if (services().remote_launch_switch_on) services().remote_launch_switch_on();
}

// The resident daily update check, resumed at once.
void start_update_thread() {
  if (services().start_update_thread) services().start_update_thread();
}

// The empty schedule queue.
void create_sched_queue() {
  std::lock_guard<std::recursive_mutex> lock(g().CS_SCHED);
  g().sched_queue.Clear();
}

// The one backup-definitions object; its construction loads the user filters and
// the definition list.
void create_current_bdef() {
  Globals& gl = g();
  delete gl.current_bdef;  // none at a real start; a test may run start-up twice
  gl.current_bdef =
      new TBRDef(&gl.views.BDefV, &gl.views.HistorV, &gl.views.BDefL1, &gl.views.FiltersView);
}

// Hidden start: open the key store with the saved password. A password that no
// longer opens it leaves the store locked; the saved file is then gone, so the next
// start asks for it.
void hidden_start_unlock_key_store() { unlock_key_store(); }

// Hidden start: rebuild the schedule queue from every registered definition and show it.
void hidden_start_rebuild_schedule_queue() {
  TBRDef* def = g().current_bdef;
  if (!def) return;
  def->RebuildScheduleQueue();
  def->ShowScheduleQueue();
}

// A definition's name from its server id, for the missed-runs list.
std::string definition_name_by_id(uint32_t def_id) {
  return g().current_bdef ? g().current_bdef->NameById(def_id) : std::string();
}

}  // namespace brisko
