#include "protocol/session_state.h"

#include "platform/tcp_client.h"

namespace brisko {

namespace {
SessionState* current = nullptr;
}  // namespace

SessionState& session() {
  if (!current) {
    // A process that never ran start-up still gets a working object.
    static SessionState fallback;
    current = &fallback;
  }
  return *current;
}

void set_session(SessionState* state) { current = state; }

}  // namespace brisko
