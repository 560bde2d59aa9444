/*
 * Returns the run's SessionState, or a static one when start-up installed none, and guards
 * ExchangeSlot's exchange pointer and running flag with one mutex, so Cancel checks both and
 * terminates under the same lock Hold and SetRunning take.
 */
#include "protocol/session_state.h"

#include "core/services.h"
#include "platform/tcp_client.h"

namespace brisko {

SessionState& session() {
  if (SessionState* installed = services().session) return *installed;
  // A process that never ran start-up still gets a working object.
  static SessionState fallback;
  return fallback;
}

void ExchangeSlot::Hold(TThread* exchange) {
  std::lock_guard<std::mutex> lock(m_);
  exchange_ = exchange;
}

void ExchangeSlot::SetRunning(bool running) {
  std::lock_guard<std::mutex> lock(m_);
  running_ = running;
}

TThread* ExchangeSlot::Held() const {
  std::lock_guard<std::mutex> lock(m_);
  return exchange_;
}

bool ExchangeSlot::Running() const {
  std::lock_guard<std::mutex> lock(m_);
  return running_;
}

void ExchangeSlot::Cancel() {
  std::lock_guard<std::mutex> lock(m_);
  // Terminate runs while the lock is held, so Hold cannot swap the exchange out between the check
  // and the call.
  if (running_ && exchange_) exchange_->Terminate();
}

}  // namespace brisko
