/*
 * Forwards a shutdown and its cancellation to the installed shutdown service. With no service
 * installed, both log a red line and return 0, like a refusal.
 */
#include "core/shutdown.h"

#include "core/globals.h"
#include "core/log.h"

namespace brisko {

int shutdown_computer(const std::string& message) {
  if (!services().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return services().shutdown->Shutdown(message);
}

int abort_shutdown() {
  if (!services().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return services().shutdown->Abort();
}

}  // namespace brisko
