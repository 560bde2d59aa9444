// The pool of short-job threads shared by the deflaters and the server's store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/worker_pool.h"
#include "support/address_space_limit.h"

namespace brisko {
namespace {

TEST(WorkerPool, NoThreadsStillMeansOne) {
  WorkerPool pool(0);
  EXPECT_EQ(pool.Size(), 1u);
}

// The ids of the jobs given to a one-thread pool while its thread is held, in the
// order they ran once it is let go and the pool goes away.
std::vector<int> run_order(const std::vector<std::pair<int, uint64_t>>& jobs) {
  std::vector<int> done;
  std::mutex m;
  std::atomic<bool> go{false};
  {
    WorkerPool pool(1);
    pool.Submit([&] {
      while (!go) std::this_thread::yield();
    });
    for (const auto& [id, priority] : jobs)
      pool.Submit(
          [&, id = id] {
            std::lock_guard<std::mutex> l(m);
            done.push_back(id);
          },
          priority);
    go = true;
  }
  return done;
}

// A job's owner may be waiting for it, so a pool going away runs what is queued.
TEST(WorkerPool, DestructorRunsQueuedJobsInOrder) {
  std::vector<std::pair<int, uint64_t>> jobs;
  std::vector<int> ids;
  for (int i = 0; i < 50; ++i) {
    jobs.push_back({i, 0});
    ids.push_back(i);
  }
  EXPECT_EQ(run_order(jobs), ids);
}

// The deflaters serve first the body that goes on the wire first: a job of a lower
// priority number queued later still runs before the others; one priority keeps
// the order it was queued in.
TEST(WorkerPool, LowerPriorityNumbersRunFirstEachInTheirOrder) {
  EXPECT_EQ(run_order({{30, 3}, {31, 3}, {10, 1}, {0, 0}, {32, 3}, {11, 1}, {1, 0}}),
            (std::vector<int>{0, 1, 10, 11, 30, 31, 32}));
}

TEST(WorkerPool, ManyThreadsRunEveryJob) {
  std::atomic<int> n{0};
  {
    WorkerPool pool(4);
    for (int i = 0; i < 1000; ++i) pool.Submit([&] { ++n; });
  }
  EXPECT_EQ(n.load(), 1000);
}

// The server closes the connection when its store cannot get its threads; the
// pool must throw for that, with the threads it did start joined, not end the process.
TEST(WorkerPoolDeathTest, ThrowsWhenAThreadCannotStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no cached stacks
  auto body = [] {
    alarm(5);
    bool threw = false;
    {
      // Room for small allocations and one thread's stack at most.
      test::AddressSpaceLimit limit(10ul << 20);
      try {
        WorkerPool pool(64);
      } catch (const std::system_error&) {
        threw = true;
      }
    }
    std::_Exit(threw ? 0 : 3);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisko
