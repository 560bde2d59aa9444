#pragma once
// A bound on lines of one kind in the server's log (failed logins, garbage from
// clients, refused connections): at most `burst` in each period; the lines held
// back are counted and told with the next line let through, so a flood of bad
// connections cannot fill the disk with the log.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brisko::server {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  LogLimiter(int burst, Clock::duration period) : burst_(burst), period_(period) {}

  // The line to write now, with the count held back before it, or nothing.
  std::optional<std::string> Pass(const std::string& line, Clock::time_point now = Clock::now());

 private:
  std::mutex m_;
  int burst_;
  Clock::duration period_;
  Clock::time_point start_{};
  bool started_ = false;
  int passed_ = 0;
  uint64_t held_ = 0;
};

}  // namespace brisko::server
