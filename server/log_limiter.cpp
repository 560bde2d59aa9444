#include "server/log_limiter.h"

namespace brisko::server {

std::optional<std::string> LogLimiter::Pass(const std::string& line, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  if (!started_ || now - start_ >= period_) {
    started_ = true;
    start_ = now;
    passed_ = 0;
  }
  if (passed_ >= burst_) {
    ++held_;
    return std::nullopt;
  }
  ++passed_;
  if (held_ == 0) return line;
  std::string out = line + " (" + std::to_string(held_) + " similar lines held back before it)";
  held_ = 0;
  return out;
}

}  // namespace brisko::server
