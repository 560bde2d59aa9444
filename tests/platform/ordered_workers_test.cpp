// Pieces of work on a few threads, taken back in their order, and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A thread may take the awaited piece between the caller's look and its own taking:
// the caller must then wait for it, never start a later piece itself (a later piece
// may wait for what the caller does once its piece is back).
TEST(OrderedWorkersTest, TheCallerNeverStartsAPieceAfterTheOneItWaitsFor) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> looked{false}, piece0_started{false}, worker_held{false};
  std::atomic<bool> caller_started{false};
  std::atomic<int> caller_pieces{0};
  // Bounded, so a fault fails the test instead of hanging it.
  auto wait_until = [](const std::atomic<bool>& flag, std::chrono::milliseconds most = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + most;
    while (!flag && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  };
  // Asked before each taking: the worker's first taking waits until the caller has
  // looked, and the caller's first taking until the worker has started piece 0.
  auto stop_when = [&] {
    if (std::this_thread::get_id() == caller) {
      if (!looked.exchange(true)) wait_until(piece0_started);
    } else if (!worker_held.exchange(true)) {
      wait_until(looked);
    }
    return false;
  };
  OrderedWorkers w(2, 1, [&](size_t i) {
    if (std::this_thread::get_id() == caller) {
      caller_pieces++;
      caller_started = true;
    }
    if (i != 0) return;
    // Piece 0 lasts until the caller would have started another piece.
    piece0_started = true;
    wait_until(caller_started, std::chrono::milliseconds(500));
  }, stop_when);
  ASSERT_TRUE(w.WaitFor(0));
  EXPECT_EQ(caller_pieces.load(), 0) << "the caller took piece 1 while piece 0 was still running";
  ASSERT_TRUE(w.WaitFor(1));
}

}  // namespace
}  // namespace brisko::test
