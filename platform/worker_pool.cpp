/*
 * Each thread made by the constructor runs Loop, which takes jobs from the front of a deque kept
 * sorted by priority under m_. Submit inserts a job and wakes one thread; Stop sets stop_, wakes
 * every thread and joins them.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace brisko {

WorkerPool::WorkerPool(size_t threads) {
  const size_t n = std::max<size_t>(threads, 1);
  threads_.reserve(n);
  try {
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
  } catch (const std::system_error&) {
    // Stop joins only the threads already made, since threads_ holds just those.
    Stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> job, uint64_t priority) {
  {
    std::lock_guard<std::mutex> lock(m_);
    // upper_bound puts the new job after every queued job of equal priority, so jobs of one
    // priority run in the order they were queued.
    auto at = std::upper_bound(jobs_.begin(), jobs_.end(), priority,
                               [](uint64_t p, const Job& j) { return p < j.priority; });
    jobs_.insert(at, Job{priority, std::move(job)});
  }
  cv_.notify_one();
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // stop_ alone does not end a thread: it keeps taking jobs until the deque is empty, so jobs
    // queued before Stop still run.
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front().run);
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace brisko
