#include "core/services.h"

#include "core/window_services.h"

namespace brisko {

namespace {

// Until a window or a recorder is set, window work is dropped.
NullWindowServices null_ws;
Services* current = nullptr;

}  // namespace

Services::Services() : ws(&null_ws) {}

Services& services() {
  if (!current) {
    // A process that never ran start-up (a tool, a test that did not set one).
    static Services fallback;
    current = &fallback;
  }
  return *current;
}

void install_services(Services* installed) { current = installed; }

}  // namespace brisko
