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

// Seconds between the request and the power-off.
constexpr int SHUTDOWN_NOTICE_SECONDS = 90;

// Through services().shutdown: 1 when the system accepted, 0 when it refused or when no
// service is installed (a red line then).
int shutdown_computer(const std::string& message);
int abort_shutdown();

}  // namespace brisko
