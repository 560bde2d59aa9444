#pragma once
// Numbered pieces of work run on a few threads and taken back in their order: the
// caller waits for piece 0, then 1, and so on, while later ones are already being
// done. The pieces start in rising order; the caller does a piece itself when no
// thread has taken it yet, so the work ends even with no thread at all. The threads
// are its own, or lent by a pool that outlives many sets of pieces (no thread is
// started and joined per set).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisko {

class WorkerPool;

class OrderedWorkers {
 public:
  // work(i) for i in [0, count), on at most threads threads. No piece starts once
  // stop_when() is true (it may be asked on any thread).
  OrderedWorkers(size_t count, size_t threads, std::function<void(size_t)> work,
                 std::function<bool()> stop_when = nullptr);
  // The same on at most threads of pool's threads (its own threads when pool is
  // null). Pieces must not wait for other jobs of that pool.
  OrderedWorkers(WorkerPool* pool, size_t count, size_t threads, std::function<void(size_t)> work,
                 std::function<bool()> stop_when = nullptr);
  // Stops and joins (or waits for the pool's threads to leave it).
  ~OrderedWorkers();
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  // Returns once work(i) has returned; false when it never will (stopped before
  // it started).
  bool WaitFor(size_t i);
  // No piece starts any more; returns when the started ones have ended and every
  // thread is joined or has left.
  void Stop();

  // A thread per core.
  static size_t DefaultThreads();

 private:
  // The next piece to do, or count_ when there is none up to last.
  size_t Take(size_t last = SIZE_MAX);
  void Finish(size_t i);
  void Run();
  // Run on a pool's thread, counted so that Stop can wait for it.
  void Lend(WorkerPool& pool);
  void RunLent();

  const size_t count_;
  std::function<void(size_t)> work_;
  std::function<bool()> stop_when_;
  std::mutex m_;
  std::condition_variable finished_;
  std::vector<char> done_;
  size_t next_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
  // Runs queued on or running in a pool; Stop waits until none is left.
  size_t lent_ = 0;
  std::condition_variable lent_done_;
};

}  // namespace brisko
