#pragma once
// The system's shutdown service, through systemd-logind.
#include <string>

#include "core/shutdown.h"

namespace brisko {

// The system's own: asks systemd-logind through busctl. With BRISKO_SHUTDOWN_DRY_RUN=1
// in the environment it only writes what it would have done to the status window.
// Start-up installs one in services().shutdown; test programs never link it.
class LogindShutdown : public ShutdownService {
 public:
  int Shutdown(const std::string& message) override;
  int Abort() override;
};

}  // namespace brisko
