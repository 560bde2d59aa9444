/*
 * Take waits on freed_ until a share fits, and a Share's destructor hands it back through Give,
 * which wakes the waiters.
 */
#include "platform/work_budget.h"

namespace brisko {

WorkBudget::Share WorkBudget::Take(uint64_t amount) {
  std::unique_lock<std::mutex> lock(m_);
  // held_ == 0 lets one oversized taker through alone.
  freed_.wait(lock, [&] { return held_ == 0 || held_ + amount <= limit_; });
  held_ += amount;
  return Share(this, amount);
}

uint64_t WorkBudget::Held() {
  std::lock_guard<std::mutex> lock(m_);
  return held_;
}

void WorkBudget::Give(uint64_t amount) {
  std::lock_guard<std::mutex> lock(m_);
  held_ -= amount;
  freed_.notify_all();
}

}  // namespace brisko
