#pragma once
// A small fixed set of threads that run short jobs in the order they were queued.
#include <condition_variable>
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
  void Submit(std::function<void()> job);

 private:
  void Loop();
  void Stop();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace brisko
