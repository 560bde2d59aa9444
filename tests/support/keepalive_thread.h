#pragma once
// The resident keep-alive runs until the program ends; a test that started it ends
// it again before the next test.
#include <mutex>

#include "core/globals.h"
#include "protocol/comm_thread.h"
#include "protocol/session_state.h"

namespace brisko::test {

inline void stop_keepalive_thread() {
  SessionState& s = session();
  TCommThread* t = s.keepalive_thread;
  if (!t) return;
  t->Terminate();
  t->WaitFor();
  {
    std::lock_guard<std::recursive_mutex> lock(session().CS_WIRE);
    s.keepalive_thread = nullptr;
  }
  delete t;
}

}  // namespace brisko::test
