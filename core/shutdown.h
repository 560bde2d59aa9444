#pragma once
// Shutting the computer down with a notice the user can call off, and calling it off.
#include <string>

namespace brisko {

class ShutdownService {
 public:
  virtual ~ShutdownService() = default;
  // Asks for a power-off 90 seconds from now, announcing message. 1 accepted, 0
  // refused.
  virtual int Shutdown(const std::string& message) = 0;
  // Calls a pending shutdown off. 1 accepted, 0 refused.
  virtual int Abort() = 0;
};

// The system's own: asks systemd-logind through busctl. With BRISKO_SHUTDOWN_DRY_RUN=1
// in the environment it only writes what it would have done to the status window.
// Start-up installs one in g().shutdown; test programs never link it.
class LogindShutdown : public ShutdownService {
 public:
  int Shutdown(const std::string& message) override;
  int Abort() override;
};

// Seconds between the request and the power-off.
constexpr int SHUTDOWN_NOTICE_SECONDS = 90;

}  // namespace brisko
