#include "jobs/cfg_restore_thread.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/globals.h"
#include "core/log.h"
#include "jobs/job_slots.h"
#include "protocol/cfg_ops.h"
#include "protocol/comm_thread.h"

namespace brisko {

TCfgRestoreThread::TCfgRestoreThread(bool standalone) : Standalone(standalone ? 1 : 0) {
  register_cfg_operations();
}

void TCfgRestoreThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SetLog(mode, colour, to_file, fmt, ap);
  va_end(ap);
  Synchronize([this] { SyncLog(); });
}

void TCfgRestoreThread::SyncLog() { status_log_text(LogMode, LogColour, LogToFile, LogText); }
void TCfgRestoreThread::SyncEnableControls() { g().ws->EnableMainControls(true, true); }
void TCfgRestoreThread::SyncShowRestored() {
  WARNING_BOX(
      "Su configuración ha sido restaurada satisfactoriamente.\r\nPor favor, cierre el programa y vuélvalo a abrir "
      "para que los cambios tengan efecto.");
}

void TCfgRestoreThread::ClearSlot() {
  if (!FreeOnTerminate) return;
  std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
  job_slots().cfg_restore_thread = nullptr;
}

void TCfgRestoreThread::Execute() {
  SetLowestPriority();
  Failed = 0;
  if (Standalone) {
    log_append("\n\n");
    Log(LOG_STAMPED, clBlack, 1, "=== RESTAURANDO CONFIGURACION ===");
    Log(LOG_CONTINUE, clBlack, 0, "\r\n");
    if (!RunOperation(OP_LOGIN)) return;
  }
  Log(LOG_STAMPED, clBlue, 1, "Restaurando configuración ... ");
  if (!RunOperation(OP_CFG_RESTORE)) return;
  if (Standalone) {
    if (!RunOperation(OP_LOGOUT)) return;
    Log(LOG_STAMPED, clBlack, 1, "=== RESTAURACION DE CONFIGURACION CONCLUIDA ===");
    Log(LOG_CONTINUE, clBlack, 0, "\r\n");
    // The controls stay off: what the program holds is no longer what is on disk.
    g().CS_OP.Release();
    Synchronize([this] { SyncShowRestored(); });
  }
  ClearSlot();
}

bool TCfgRestoreThread::RunOperation(uint32_t operation) {
  if (run_comm_operation(operation) == RESULT_OK) return true;
  Failed = 1;
  Log(LOG_CONTINUE, clRed, 0, "\r\n");
  Log(LOG_STAMPED, clRed, 1, "¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!\r\n\r\n");
  if (Standalone) {
    Synchronize([this] { SyncEnableControls(); });
    g().CS_OP.Release();
  }
  ClearSlot();
  return false;
}

bool launch_config_restore() {
  return launch_in_slot(std::make_unique<TCfgRestoreThread>(true), &JobSlots::cfg_restore_thread);
}

}  // namespace brisko
