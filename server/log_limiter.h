#pragma once
// A bound on lines of one kind in the server's log (failed logins, garbage from
// clients, refused connections, what one account's sessions do): at most `burst`
// lines of each key in each period; the lines held back are counted and told with
// the next line of that key let through, or, when none comes, by whoever takes the
// count (the end of a session, the period's end, the server's stop), so no client
// can fill the disk with the log and no count is lost. The keys kept at once are
// bounded too: past max_keys, the keys whose period has ended are forgotten, their
// counts kept apart until taken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisko::server {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  LogLimiter(int burst, Clock::duration period, size_t max_keys = 4096)
      : burst_(burst), period_(period), max_keys_(max_keys) {}

  // The line to write now, with the count held back before it, or nothing.
  std::optional<std::string> Pass(const std::string& key, const std::string& line, Clock::time_point now = Clock::now());
  // The count of lines of key held back before line, which may be written now, or
  // nothing when line is held back too. carried counts lines an earlier bound held
  // back for it: told with the line, or held back with it. Bounds in a row thus
  // tell one count, once.
  std::optional<uint64_t> Admit(const std::string& key, const std::string& line, uint64_t carried = 0,
                                Clock::time_point now = Clock::now());
  // The line with the count held back before it, when there is one.
  static std::string Told(const std::string& line, uint64_t held);
  // The same with one key for every line.
  std::optional<std::string> Pass(const std::string& line, Clock::time_point now = Clock::now()) {
    return Pass(std::string(), line, now);
  }

  // Lines held back and not told yet: `count` lines of `key`, the last of them `line`.
  struct Held {
    std::string key;
    std::string line;
    uint64_t count = 0;
    // The last line with the count held back before it.
    std::string Told() const { return LogLimiter::Told(line, count - 1); }
  };
  // Takes what is held back of the keys whose period has passed by now, and of the
  // keys forgotten; their counts start afresh.
  std::vector<Held> TakeDue(Clock::time_point now = Clock::now());
  // Takes what is held back of key, or of every key starting with it when prefix is
  // set, before its period has passed (a session has ended): once in each period of
  // a key, so that sessions ending one after another add one line at most.
  std::vector<Held> TakeEarly(const std::string& key, bool prefix = false);
  // Takes everything held back.
  std::vector<Held> TakeAll();

 private:
  struct Bucket {
    Clock::time_point start{};
    int passed = 0;
    uint64_t held = 0;
    std::string last;  // the last line held back
    bool taken_early = false;  // TakeEarly took its count in this period
  };
  void Forget(Clock::time_point now);
  // Under m_: moves a bucket's count into out.
  static void Take(const std::string& key, Bucket& b, std::vector<Held>& out);
  // Under m_: the counts of forgotten keys into out.
  void TakeForgotten(std::vector<Held>& out);

  std::mutex m_;
  int burst_;
  Clock::duration period_;
  size_t max_keys_;
  std::map<std::string, Bucket> buckets_;
  std::map<std::string, Bucket> forgotten_;  // bounded by max_keys_ too
};

}  // namespace brisko::server
