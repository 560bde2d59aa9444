#include "server/log_limiter.h"

#include <utility>

namespace brisko::server {

void LogLimiter::Forget(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();)
    it = now - it->second.start >= period_ ? buckets_.erase(it) : std::next(it);
  // Keys all busy at once (a client inventing kinds of lines): start afresh.
  if (buckets_.size() >= max_keys_) buckets_.clear();
}

std::optional<uint64_t> LogLimiter::Admit(const std::string& key, uint64_t carried, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) Forget(now);
    it = buckets_.emplace(key, Bucket{now}).first;
  }
  Bucket& b = it->second;
  if (now - b.start >= period_) {
    b.start = now;
    b.passed = 0;
  }
  if (b.passed >= burst_) {
    b.held += 1 + carried;
    return std::nullopt;
  }
  ++b.passed;
  return std::exchange(b.held, 0) + carried;
}

std::string LogLimiter::Told(const std::string& line, uint64_t held) {
  if (held == 0) return line;
  return line + " (" + std::to_string(held) + " similar lines held back before it)";
}

std::optional<std::string> LogLimiter::Pass(const std::string& key, const std::string& line, Clock::time_point now) {
  std::optional<uint64_t> held = Admit(key, 0, now);
  if (!held) return std::nullopt;
  return Told(line, *held);
}

}  // namespace brisko::server
