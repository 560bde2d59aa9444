#include "core/shutdown.h"

#include "core/globals.h"
#include "core/log.h"

namespace brisko {

int shutdown_computer(const std::string& message) {
  if (!g().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return g().shutdown->Shutdown(message);
}

int abort_shutdown() {
  if (!g().shutdown) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: No hay servicio de apagado del equipo.");
    return 0;
  }
  return g().shutdown->Abort();
}

}  // namespace brisko
