#include "server/log_limiter.h"

namespace brisko::server {

void LogLimiter::Forget(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();)
    it = now - it->second.start >= period_ ? buckets_.erase(it) : std::next(it);
  // Keys all busy at once (a client inventing kinds of lines): start afresh.
  if (buckets_.size() >= max_keys_) buckets_.clear();
}

std::optional<std::string> LogLimiter::Pass(const std::string& key, const std::string& line, Clock::time_point now) {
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
    ++b.held;
    return std::nullopt;
  }
  ++b.passed;
  if (b.held == 0) return line;
  std::string out = line + " (" + std::to_string(b.held) + " similar lines held back before it)";
  b.held = 0;
  return out;
}

}  // namespace brisko::server
