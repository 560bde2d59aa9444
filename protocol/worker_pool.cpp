/*
 * Runs queued jobs first in, first out on the threads the constructor starts. Run appends under m_
 * and wakes one thread, Work takes the front job and runs it with the lock released, and the
 * destructor sets stopping_ and joins each thread once the queue is empty.
 */
#include "protocol/worker_pool.h"

#include <algorithm>

namespace brisko {

WorkerPool::WorkerPool(size_t threads) {
  // A count of 0 still gives one thread, so no job sits in the queue with nobody to take it.
  const size_t n = std::max<size_t>(threads, 1);
  threads_.reserve(n);
  for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(m_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [&] { return stopping_ || !jobs_.empty(); });
      // Queued jobs still run: their owners may be waiting for them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace brisko
