#include "jobs/update_thread.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "codec/wire.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process_replace.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "protocol/update_check.h"

namespace brisko {

std::optional<uint32_t> read_update_stamp() {
  FilePtr f(std::fopen(program_path(UPDATE_STAMP_FILE).c_str(), "rbe"));
  uint8_t b[4];
  if (!f || std::fread(b, 1, sizeof b, f.get()) != sizeof b) return std::nullopt;
  uint32_t stamp = get_u32le(b);
  if (stamp == 0) return std::nullopt;
  return stamp;
}

void write_update_stamp(std::time_t now) {
  FilePtr f(std::fopen(program_path(UPDATE_STAMP_FILE).c_str(), "wbe"));
  if (!f) return;
  uint8_t b[4];
  put_u32le(b, static_cast<uint32_t>(now));
  std::fwrite(b, 1, sizeof b, f.get());
}

std::chrono::milliseconds update_wait(std::optional<uint32_t> stamp, std::time_t now) {
  if (!stamp) return UPDATE_MIN_WAIT;
  // In 64 bits: no stamp and no clock can overflow this.
  const int64_t elapsed_ms = (static_cast<int64_t>(now) - static_cast<int64_t>(*stamp)) * 1000;
  if (elapsed_ms > UPDATE_PERIOD.count()) return UPDATE_MIN_WAIT;
  // A clock set back (or a stamp from one set ahead) never puts the check off for
  // more than a day.
  if (elapsed_ms < 0) return UPDATE_PERIOD;
  return std::max(UPDATE_PERIOD - std::chrono::milliseconds(elapsed_ms), UPDATE_MIN_WAIT);
}

std::vector<std::string> updater_argv(bool minimized) {
  std::vector<std::string> argv{UPDATER_PROGRAM};
  if (minimized) argv.emplace_back("minimize");
  return argv;
}

TUpdateThread::TUpdateThread(bool run_once, bool op_held) : RunOnce(run_once ? 1 : 0), op_held_(op_held) {
}

void TUpdateThread::Stop() {
  stop_ = true;
  Terminate();
}

void TUpdateThread::SyncDisableControls() { services().ws->EnableMainControls(false, false); }
// The flag only: a history reload would empty the restore page the user may be
// choosing from.
void TUpdateThread::SyncEnableControls() { services().ws->EnableMainControls(true, false); }

void TUpdateThread::Execute() {
  SetLowestPriority();
  do {
    Ok = 1;
    g().update_ready = false;
    if (!RunOnce) {
      Clock& clock = program_clock();
      if (clock.SleepFor(update_wait(read_update_stamp(), clock.Now()), stop_)) return;
    }
    if (!Check()) return;
  } while (!RunOnce && !stop_);
}

bool TUpdateThread::Check() {
  Globals& G = g();
  const bool held = op_held_;
  op_held_ = false;  // a later cycle takes CS_OP itself
  if (!G.key_store_unlocked) {
    // Nothing to check; the starter's hold goes back.
    if (held) {
      Synchronize([this] { SyncEnableControls(); });
      G.CS_OP.Release();
    }
    return true;
  }
  if (!held) {
    G.CS_OP.Acquire();
    Synchronize([this] { SyncDisableControls(); });
  }
  log_append("\n\n");
  Log(LOG_STAMPED, clBlack, 1, "<<< ACTUALIZANDO PROGRAMA >>>");
  Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  RunOperation(OP_LOGIN);
  if (Ok) {
    Log(LOG_STAMPED, clBlue, 1, "Verificando si es necesario actualizar ... ");
    RunOperation(OP_UPDATE);
  }
  if (Ok) {
    RunOperation(OP_LOGOUT);
    Log(LOG_STAMPED, clBlack, 1, "<<< ACTUALIZACION DE PROGRAMA CONCLUIDA >>>");
    Log(LOG_CONTINUE, clBlack, 0, "\r\n");
  }
  write_update_stamp(program_clock().Now());
  if (G.update_ready) {
    int err = 0;
    Synchronize([&] { err = RunUpdater(); });
    // Replaced: CS_OP stays taken and nothing more is said, the program is gone.
    if (err == 0) return false;
    // The client stays: without it the user would be left with no program at all.
    Log(LOG_STAMPED, clRed, 1, "ERROR: No se pudo iniciar el actualizador '%s' (%s).",
        escape_percent(program_path(UPDATER_PROGRAM)).c_str(), errno_text_of(err));
  }
  Synchronize([this] { SyncEnableControls(); });
  G.CS_OP.Release();
  return true;
}

void TUpdateThread::RunOperation(uint32_t operation) {
  if (run_exchange(g(), session(), operation) == RESULT_OK) return;
  Ok = 0;
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ ACTUALIZACION DE PROGRAMA ABORTADA !!!\r\n\r\n");
}

int TUpdateThread::RunUpdater() {
  WindowServices& ws = *services().ws;
  const bool minimized = ws.MainWindowMinimized();
  if (minimized) ws.HideTrayIcon();
  ProcessReplacer* replacer = services().replacer;
  int err = replacer ? replacer->Replace(program_path(UPDATER_PROGRAM), updater_argv(minimized)) : ENOSYS;
  // Still here: the icon comes back, or a minimised window could not be found again.
  if (err != 0 && minimized) ws.ShowTrayIcon();
  return err;
}

void start_resident_update_thread() {
  JobSlots& slots = job_slots();
  if (slots.Get<TUpdateThread>()) return;
  auto t = std::make_unique<TUpdateThread>(false);
  t->Resume();
  slots.Set(t.release());
}

bool launch_update_check() {
  auto t = std::make_unique<TUpdateThread>(true, true);
  t->FreeOnTerminate = true;
  try {
    t->Resume();
  } catch (const std::system_error&) {
    return false;
  }
  t.release();
  return true;
}

}  // namespace brisko
