// The pool of short-job threads shared by the deflaters and the server's store.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/worker_pool.h"

namespace brisko {
namespace {

TEST(WorkerPool, NoThreadsStillMeansOne) {
  WorkerPool pool(0);
  EXPECT_EQ(pool.Size(), 1u);
}

// A job's owner may be waiting for it, so a pool going away runs what is queued.
TEST(WorkerPool, DestructorRunsQueuedJobsInOrder) {
  std::vector<int> done;
  std::mutex m;
  std::atomic<bool> go{false};
  {
    WorkerPool pool(1);
    pool.Submit([&] {
      while (!go) std::this_thread::yield();
    });
    for (int i = 0; i < 50; ++i)
      pool.Submit([&, i] {
        std::lock_guard<std::mutex> l(m);
        done.push_back(i);
      });
    go = true;
  }
  ASSERT_EQ(done.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(done[i], i);
}

// The deflaters serve first the body that goes on the wire first: a job of a lower
// priority number queued later still runs before the others; one priority keeps
// the order it was queued in.
TEST(WorkerPool, LowerPriorityNumbersRunFirstEachInTheirOrder) {
  std::vector<int> done;
  std::mutex m;
  std::atomic<bool> go{false};
  {
    WorkerPool pool(1);
    pool.Submit([&] {
      while (!go) std::this_thread::yield();
    });
    const std::pair<int, uint64_t> jobs[] = {{30, 3}, {31, 3}, {10, 1}, {0, 0}, {32, 3}, {11, 1}, {1, 0}};
    for (const auto& [id, priority] : jobs)
      pool.Submit(
          [&, id = id] {
            std::lock_guard<std::mutex> l(m);
            done.push_back(id);
          },
          priority);
    go = true;
  }
  EXPECT_EQ(done, (std::vector<int>{0, 1, 10, 11, 30, 31, 32}));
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
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    // Room for small allocations and one thread's stack at most.
    rlimit tight{pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (10ul << 20), old.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
    bool threw = false;
    try {
      WorkerPool pool(64);
    } catch (const std::system_error&) {
      threw = true;
    }
    setrlimit(RLIMIT_AS, &old);
    std::_Exit(threw ? 0 : 3);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisko
