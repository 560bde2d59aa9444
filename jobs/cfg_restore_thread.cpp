#include "jobs/cfg_restore_thread.h"

#include <memory>

#include "core/globals.h"
#include "protocol/cfg_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"

namespace brisko {

TCfgRestoreThread::TCfgRestoreThread(bool standalone) : TCfgThread(standalone, &JobSlots::cfg_restore_thread) {}

void TCfgRestoreThread::SyncShowRestored() {
  WARNING_BOX(
      "Su configuración ha sido restaurada satisfactoriamente.\r\nPor favor, cierre el programa y vuélvalo a abrir "
      "para que los cambios tengan efecto.");
}

void TCfgRestoreThread::Execute() {
  SetLowestPriority();
  Failed = 0;
  if (Standalone) {
    log_append("\n\n");
    LogTitle("=== RESTAURANDO CONFIGURACION ===");
    if (!RunOperation(OP_LOGIN)) return;
  }
  Log(LOG_STAMPED, clBlue, 1, "Restaurando configuración ... ");
  if (!RunOperation(OP_CFG_RESTORE)) return;
  if (Standalone) {
    if (!RunOperation(OP_LOGOUT)) return;
    LogTitle("=== RESTAURACION DE CONFIGURACION CONCLUIDA ===");
    // The controls stay off: what the program holds is no longer what is on disk.
    g().CS_OP.Release();
    Synchronize([this] { SyncShowRestored(); });
  }
  ClearSlot();
}

bool TCfgRestoreThread::RunOperation(uint32_t operation) {
  if (run_exchange(g(), session(), operation) == RESULT_OK) return true;
  Abort("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!\r\n\r\n");
  return false;
}

bool launch_config_restore() {
  return launch_in_slot(std::make_unique<TCfgRestoreThread>(true), &JobSlots::cfg_restore_thread);
}

}  // namespace brisko
