#pragma once
// A few threads that run queued jobs in the order they were queued, joined with
// the pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisko::server {

class WorkerPool {
 public:
  // Throws std::system_error when a thread cannot start.
  explicit WorkerPool(size_t threads);
  // Runs the jobs still queued, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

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

}  // namespace brisko::server
