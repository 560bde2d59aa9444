// Pieces of work on a few threads, taken back in their order, and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ordered_workers.h"
#include "platform/worker_pool.h"

namespace brisko::test {
namespace {

TEST(OrderedWorkersTest, EveryPieceRunsOnceAndIsWaitedForInOrder) {
  // One pool lent to every set in turn, as a run lends its threads to each block.
  WorkerPool pool(4);
  for (WorkerPool* lender : {static_cast<WorkerPool*>(nullptr), &pool}) {
    for (size_t threads : {0, 1, 4, 32}) {
      const std::string what = std::to_string(threads) + (lender ? " lent threads" : " own threads");
      const size_t count = 200;
      std::vector<std::atomic<int>> runs(count);
      {
        OrderedWorkers w(lender, count, threads, [&](size_t i) { runs[i]++; });
        for (size_t i = 0; i < count; ++i) {
          ASSERT_TRUE(w.WaitFor(i)) << what << ", piece " << i;
          EXPECT_EQ(runs[i].load(), 1);
        }
      }
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << what << ", piece " << i;
    }
  }
}

TEST(OrderedWorkersTest, NoPieceStartsOnceStopped) {
  // Alone, the caller does exactly the pieces it waited for.
  std::atomic<bool> stop{false};
  std::vector<int> done;
  OrderedWorkers alone(50, 0, [&](size_t i) { done.push_back(static_cast<int>(i)); }, [&] { return stop.load(); });
  for (size_t i = 0; i <= 10; ++i) ASSERT_TRUE(alone.WaitFor(i));
  stop = true;
  EXPECT_FALSE(alone.WaitFor(11));
  EXPECT_EQ(done.size(), 11u);

  // With threads, each holds at most the piece it had when the stop came; Stop
  // returns only when the lent ones have left their pieces too.
  WorkerPool pool(4);
  for (WorkerPool* lender : {static_cast<WorkerPool*>(nullptr), &pool}) {
    std::atomic<bool> stopped{false};
    std::atomic<int> started{0}, running{0};
    const size_t threads = 4;
    OrderedWorkers w(lender, 100, threads, [&](size_t i) {
      started++;
      running++;
      while (i > 0 && !stopped) std::this_thread::yield();
      running--;
    });
    ASSERT_TRUE(w.WaitFor(0));
    stopped = true;
    w.Stop();
    EXPECT_EQ(running.load(), 0) << (lender ? "lent" : "own") << " threads";
    EXPECT_LE(started.load(), static_cast<int>(1 + threads));
    EXPECT_FALSE(w.WaitFor(99));
  }
}

}  // namespace
}  // namespace brisko::test
