#pragma once
// A bound on lines of one kind in the server's log (failed logins, garbage from
// clients, refused connections, what one account's sessions do): at most `burst`
// lines of each key in each period; the lines held back are counted and told with
// the next line of that key let through, so no client can fill the disk with the
// log. The keys kept at once are bounded too: past max_keys, the keys whose period
// has ended are forgotten.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace brisko::server {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  LogLimiter(int burst, Clock::duration period, size_t max_keys = 4096)
      : burst_(burst), period_(period), max_keys_(max_keys) {}

  // The line to write now, with the count held back before it, or nothing.
  std::optional<std::string> Pass(const std::string& key, const std::string& line, Clock::time_point now = Clock::now());
  // The count of lines of key held back before one that may be written now, or
  // nothing when it is held back too. carried counts lines an earlier bound held
  // back for it: told with the line, or held back with it. Bounds in a row thus
  // tell one count, once.
  std::optional<uint64_t> Admit(const std::string& key, uint64_t carried = 0, Clock::time_point now = Clock::now());
  // The line with the count held back before it, when there is one.
  static std::string Told(const std::string& line, uint64_t held);
  // The same with one key for every line.
  std::optional<std::string> Pass(const std::string& line, Clock::time_point now = Clock::now()) {
    return Pass(std::string(), line, now);
  }

 private:
  struct Bucket {
    Clock::time_point start{};
    int passed = 0;
    uint64_t held = 0;
  };
  void Forget(Clock::time_point now);

  std::mutex m_;
  int burst_;
  Clock::duration period_;
  size_t max_keys_;
  std::map<std::string, Bucket> buckets_;
};

}  // namespace brisko::server
