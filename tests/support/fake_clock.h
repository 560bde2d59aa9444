#pragma once
// A clock for tests: reads the time it is set to, and its sleep moves that time on
// instead of waiting. Installs itself as the program clock for its lifetime.
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace brisko::test {

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::time_t start = 0) : now_(std::chrono::system_clock::from_time_t(start)) {
    set_program_clock(this);
  }
  ~FakeClock() override { set_program_clock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::time_t Now() override { return std::chrono::system_clock::to_time_t(NowPrecise()); }
  TimePoint NowPrecise() override {
    std::lock_guard<std::mutex> lock(m_);
    TimePoint t = now_;
    now_ += step_;
    return t;
  }
  // A sleep asked to stop returns at once; any other passes its whole duration.
  bool SleepFor(std::chrono::milliseconds duration, const std::atomic<bool>& stop) override {
    std::lock_guard<std::mutex> lock(m_);
    ++sleeps_;
    if (stop.load()) return true;
    now_ += duration;
    slept_ += duration;
    durations_.push_back(duration);
    return false;
  }

  void Set(std::time_t t) {
    std::lock_guard<std::mutex> lock(m_);
    now_ = std::chrono::system_clock::from_time_t(t);
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(m_);
    now_ += d;
  }
  // Each later reading moves the time on by step after it is read.
  void SetStep(std::chrono::milliseconds step) {
    std::lock_guard<std::mutex> lock(m_);
    step_ = step;
  }
  int Sleeps() const {
    std::lock_guard<std::mutex> lock(m_);
    return sleeps_;
  }
  // The lengths of the sleeps that ran, in order.
  std::vector<std::chrono::milliseconds> Durations() const {
    std::lock_guard<std::mutex> lock(m_);
    return durations_;
  }
  std::chrono::milliseconds Slept() const {
    std::lock_guard<std::mutex> lock(m_);
    return slept_;
  }

 private:
  mutable std::mutex m_;
  TimePoint now_;
  std::chrono::milliseconds step_{0};
  std::chrono::milliseconds slept_{0};
  int sleeps_ = 0;
  std::vector<std::chrono::milliseconds> durations_;
};

}  // namespace brisko::test
