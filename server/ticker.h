#pragma once
// Runs work every interval on a thread of its own, until it is stopped (at the
// latest when it goes).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brisko::server {

class Ticker {
 public:
  Ticker(std::chrono::milliseconds interval, std::function<void()> work)
      : interval_(interval), work_(std::move(work)), th_([this] { Loop(); }) {}
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Waits for a run in progress; no run starts after it.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_);
    while (!cv_.wait_for(lock, interval_, [this] { return stop_; })) {
      lock.unlock();
      work_();
      lock.lock();
    }
  }

  std::chrono::milliseconds interval_;
  std::function<void()> work_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread th_;  // last: started once the rest is made
};

}  // namespace brisko::server
