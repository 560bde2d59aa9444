#pragma once
// A small fixed set of threads that run short jobs: those of the lowest priority
// number first, and of one priority in the order they were queued.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisko {

class WorkerPool {
 public:
  // At least one thread. Throws std::system_error when a thread cannot start
  // (the ones already started are joined first).
  explicit WorkerPool(size_t threads);
  // Runs the jobs still queued (their owners may be waiting for them), then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t Size() const { return threads_.size(); }
  // Jobs must not wait for other jobs of the same pool.
  void Submit(std::function<void()> job, uint64_t priority = 0);

 private:
  void Loop();
  void Stop();

  std::mutex m_;
  std::condition_variable cv_;
  struct Job {
    uint64_t priority;
    std::function<void()> run;
  };
  std::deque<Job> jobs_;  // by priority, then in the order queued
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brisko
