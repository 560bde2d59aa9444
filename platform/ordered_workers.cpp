#include "platform/ordered_workers.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/worker_pool.h"

namespace brisko {

OrderedWorkers::OrderedWorkers(size_t count, size_t threads, std::function<void(size_t)> work,
                               std::function<bool()> stop_when)
    : OrderedWorkers(nullptr, count, threads, std::move(work), std::move(stop_when)) {}

OrderedWorkers::OrderedWorkers(WorkerPool* pool, size_t count, size_t threads, std::function<void(size_t)> work,
                               std::function<bool()> stop_when)
    : count_(count), work_(std::move(work)), stop_when_(std::move(stop_when)), done_(count, 0) {
  if (threads > count) threads = count;
  for (size_t k = 0; k < threads; ++k) {
    if (pool) {
      Lend(*pool);
      continue;
    }
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; the caller does what none takes
    }
  }
}

OrderedWorkers::~OrderedWorkers() { Stop(); }

size_t OrderedWorkers::DefaultThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

size_t OrderedWorkers::Take(size_t last) {
  if (stop_when_ && stop_when_()) {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    finished_.notify_all();
    return count_;
  }
  std::lock_guard<std::mutex> lock(m_);
  if (stopped_ || next_ >= count_ || next_ > last) return count_;
  return next_++;
}

void OrderedWorkers::Finish(size_t i) {
  std::lock_guard<std::mutex> lock(m_);
  done_[i] = 1;
  finished_.notify_all();
}

void OrderedWorkers::Run() {
  for (size_t i = Take(); i < count_; i = Take()) {
    work_(i);
    Finish(i);
  }
}

void OrderedWorkers::Lend(WorkerPool& pool) {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++lent_;
  }
  try {
    pool.Submit([this] { RunLent(); });
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(m_);
    --lent_;  // one thread fewer; the caller does what none takes
  }
}

void OrderedWorkers::RunLent() {
  Run();
  std::lock_guard<std::mutex> lock(m_);
  if (--lent_ == 0) lent_done_.notify_all();
}

bool OrderedWorkers::WaitFor(size_t i) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      if (done_[i]) return true;
      // Not taken yet: no thread is on it, so do the next piece here.
      if (next_ > i) {
        finished_.wait(lock, [&] { return done_[i] != 0; });
        return true;
      }
      if (stopped_) return false;
    }
    // A thread may have taken piece i since the look: then this takes nothing and
    // waits, never starting a later piece the caller is not waiting for.
    const size_t j = Take(i);
    if (j >= count_) continue;
    work_(j);
    Finish(j);
  }
}

void OrderedWorkers::Stop() {
  {
    std::unique_lock<std::mutex> lock(m_);
    stopped_ = true;
    // A run still queued in the pool starts, finds nothing to take and leaves.
    lent_done_.wait(lock, [this] { return lent_ == 0; });
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace brisko
