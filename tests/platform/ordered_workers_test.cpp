// Pieces of work on a few threads, taken back in their order, and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/ordered_workers.h"

namespace brisko::test {
namespace {

TEST(OrderedWorkersTest, EveryPieceRunsOnceAndIsWaitedForInOrder) {
  for (size_t threads : {0, 1, 4, 32}) {
    const size_t count = 200;
    std::vector<std::atomic<int>> runs(count);
    {
      OrderedWorkers w(count, threads, [&](size_t i) { runs[i]++; });
      for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(w.WaitFor(i)) << threads << " threads, piece " << i;
        EXPECT_EQ(runs[i].load(), 1);
      }
    }
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " threads, piece " << i;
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

  // With threads, each holds at most the piece it had when the stop came.
  std::atomic<bool> stopped{false};
  std::atomic<int> started{0};
  const size_t threads = 4;
  OrderedWorkers w(100, threads, [&](size_t i) {
    started++;
    while (i > 0 && !stopped) std::this_thread::yield();
  });
  ASSERT_TRUE(w.WaitFor(0));
  stopped = true;
  w.Stop();
  EXPECT_LE(started.load(), static_cast<int>(1 + threads));
  EXPECT_FALSE(w.WaitFor(99));
}

}  // namespace
}  // namespace brisko::test
