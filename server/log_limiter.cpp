/*
 * LogLimiter keeps, per key, a bucket with a period window. The first burst_ lines of each period
 * pass; later ones are counted as held, and the last of them is kept. The next passing line
 * carries the held count, or TakeDue, TakeEarly or TakeAll hand the counts out. Buckets over
 * max_keys_ are forgotten into forgotten_ by Forget, which Admit calls with m_ held.
 */
#include "server/log_limiter.h"

#include <utility>

namespace brisko::server {

void LogLimiter::Forget(Clock::time_point now) {
  // A count forgotten with its key is kept apart, merged into one entry when too
  // many keys have been forgotten since the last take.
  auto keep = [this](const std::string& key, Bucket& b) {
    if (b.held == 0) return;
    auto it = forgotten_.find(key);
    // Once forgotten_ is full, the counts of new keys merge into the entry with the empty key.
    if (it == forgotten_.end() && forgotten_.size() >= max_keys_) it = forgotten_.try_emplace(std::string()).first;
    if (it == forgotten_.end()) it = forgotten_.try_emplace(key).first;
    it->second.held += b.held;
    it->second.last = std::move(b.last);
  };
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    // Buckets still inside their period are kept. Expired ones give their held count to forgotten_
    // and are erased.
    if (now - it->second.start < period_) {
      ++it;
      continue;
    }
    keep(it->first, it->second);
    it = buckets_.erase(it);
  }
  // Keys all busy at once (a client inventing kinds of lines): start afresh.
  if (buckets_.size() < max_keys_) return;
  for (auto& [key, b] : buckets_) keep(key, b);
  buckets_.clear();
}

std::optional<uint64_t> LogLimiter::Admit(const std::string& key, const std::string& line, uint64_t carried,
                                          Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    // A new key with the map full first forgets old buckets.
    if (buckets_.size() >= max_keys_) Forget(now);
    it = buckets_.emplace(key, Bucket{now}).first;
  }
  Bucket& b = it->second;
  if (now - b.start >= period_) {
    b.start = now;
    b.passed = 0;
    b.taken_early = false;
  }
  // With a burst_ of 3, the 4th and 5th lines of a period are held. The first line of the next
  // period passes and reports 2.
  if (b.passed >= burst_) {
    b.held += 1 + carried;
    b.last = line;
    return std::nullopt;
  }
  ++b.passed;
  b.last.clear();
  // The held count is returned and reset together. carried adds counts the caller brings along.
  return std::exchange(b.held, 0) + carried;
}

std::string LogLimiter::Told(const std::string& line, uint64_t held) {
  if (held == 0) return line;
  return line + " (" + std::to_string(held) + " similar lines held back before it)";
}

std::optional<std::string> LogLimiter::Pass(const std::string& key, const std::string& line, Clock::time_point now) {
  std::optional<uint64_t> held = Admit(key, line, 0, now);
  if (!held) return std::nullopt;
  return Told(line, *held);
}

void LogLimiter::Take(const std::string& key, Bucket& b, std::vector<Held>& out) {
  if (b.held == 0) return;
  out.push_back(Held{key, std::move(b.last), b.held});
  b.held = 0;
  b.last.clear();
}

void LogLimiter::TakeForgotten(std::vector<Held>& out) {
  for (auto& [key, b] : forgotten_) Take(key, b, out);
  forgotten_.clear();
}

std::vector<LogLimiter::Held> LogLimiter::TakeDue(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Held> out;
  for (auto& [key, b] : buckets_)
    if (now - b.start >= period_) Take(key, b, out);
  TakeForgotten(out);
  return out;
}

std::vector<LogLimiter::Held> LogLimiter::TakeEarly(const std::string& key, bool prefix) {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Held> out;
  for (auto it = buckets_.lower_bound(key); it != buckets_.end(); ++it) {
    // The map is sorted, so keys equal to or starting with key begin at lower_bound and run
    // together. The first mismatch ends the scan.
    if (prefix ? it->first.compare(0, key.size(), key) != 0 : it->first != key) break;
    Bucket& b = it->second;
    // taken_early allows one early take per bucket in each period. Admit clears it when a new
    // period starts.
    if (b.taken_early || b.held == 0) continue;
    b.taken_early = true;
    Take(it->first, b, out);
  }
  return out;
}

std::vector<LogLimiter::Held> LogLimiter::TakeAll() {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<Held> out;
  for (auto& [key, b] : buckets_) Take(key, b, out);
  TakeForgotten(out);
  return out;
}

}  // namespace brisko::server
