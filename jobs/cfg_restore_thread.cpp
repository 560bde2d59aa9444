/*
 * Restores the configuration as a worker. Standalone, it frames the run with titles and logs in,
 * runs the restore exchange, then logs out, releases CS_OP and shows a restart warning on the
 * window's thread. Inside another job's session, only the restore exchange runs. A failed exchange
 * returns early, and EndAborted ends the run with the shared red line.
 */
#include "jobs/cfg_restore_thread.h"

#include <memory>

#include "core/globals.h"
#include "jobs/job_slots.h"
#include "protocol/cfg_ops.h"
#include "protocol/comm_thread.h"

namespace brisko {

TCfgRestoreThread::TCfgRestoreThread(bool standalone) : TCfgThread(standalone) {}

void TCfgRestoreThread::EmptySlot() { job_slots().Clear(this); }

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
    if (!RunExchange(false, OP_LOGIN)) return;
  }
  Log(LOG_STAMPED, clBlue, 1, "Restaurando configuración ... ");
  if (!RunExchange(false, OP_CFG_RESTORE)) return;
  if (Standalone) {
    if (!RunExchange(false, OP_LOGOUT)) return;
    LogTitle("=== RESTAURACION DE CONFIGURACION CONCLUIDA ===");
    // The controls stay off: what the program holds is no longer what is on disk.
    g().CS_OP.Release();
    // The box is shown through Synchronize, on the window's thread, after CS_OP is already
    // released.
    Synchronize([this] { SyncShowRestored(); });
  }
  ClearSlot();
}

void TCfgRestoreThread::EndAborted() { Abort("¡¡¡ RESTAURACION DE CONFIGURACION ABORTADA !!!\r\n\r\n"); }

bool launch_config_restore() {
  return launch_in_slot(std::make_unique<TCfgRestoreThread>(true));
}

}  // namespace brisko
