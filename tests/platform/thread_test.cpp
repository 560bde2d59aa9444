// The hand-over of window work between worker threads and the UI thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "support/address_space_limit.h"
#include "support/eventually.h"

namespace brisko {
namespace {

class Worker : public TThread {
 public:
  explicit Worker(std::function<void()> body) : body_(std::move(body)) {}

 protected:
  void Execute() override { body_(); }

 private:
  std::function<void()> body_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { Dispatcher::Instance().SetUiThread(); }
  void TearDown() override { Dispatcher::Instance().ClearUiThread(); }
};

// A worker that hands window work to the UI thread while the UI thread waits for
// that worker must not deadlock: the UI thread's wait keeps serving hand-overs.
TEST_F(DispatcherTest, WaitForServesHandOversOfTheWaitedWorker) {
  std::thread::id ran_on;
  Worker w([&] {
    TThread::Synchronize([&] { ran_on = std::this_thread::get_id(); });
  });
  w.Resume();
  w.WaitFor();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, SynchronizeOnTheUiThreadRunsAtOnce) {
  int n = 0;
  TThread::Synchronize([&] { ++n; });
  EXPECT_EQ(n, 1);
}

// Posted window work runs on the UI thread in the order it was handed over, mixed
// with waited-for hand-overs, and all of it has run once WaitFor returns, even past
// the bound on what may be queued.
TEST_F(DispatcherTest, PostedWorkRunsInOrderBeforeWaitForReturns) {
  std::vector<int> order;
  std::atomic<bool> off_ui{false};
  const std::thread::id ui = std::this_thread::get_id();
  Worker w([&] {
    for (int i = 0; i < 3000; ++i) {
      if (i % 500 == 499) {
        TThread::Synchronize([&, i] { order.push_back(-i); });
        continue;
      }
      Dispatcher::Instance().Post([&, i] {
        if (std::this_thread::get_id() != ui) off_ui = true;
        order.push_back(i);
      });
    }
  });
  w.Resume();
  w.WaitFor();
  ASSERT_EQ(order.size(), 3000u);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i % 500 == 499 ? -i : i);
  EXPECT_FALSE(off_ui);
}

// Waits (bounded) until cond holds; for hand-overs queued by another thread.
template <class Cond>
void await(Cond cond) {
  test::eventually(cond);
}

// The wake-ups the dispatcher asks of the window toolkit, from any thread.
class WakeRecorder {
 public:
  explicit WakeRecorder(Dispatcher& d) {
    d.SetWakeup([this](Dispatcher::Wake w) {
      std::lock_guard<std::mutex> l(m_);
      wakes_.push_back(w);
    });
  }
  std::vector<Dispatcher::Wake> Seen() {
    std::lock_guard<std::mutex> l(m_);
    return wakes_;
  }

 private:
  std::mutex m_;
  std::vector<Dispatcher::Wake> wakes_;
};

// A stream of posted refreshes wakes the UI thread once, and may let it gather
// them; a waited-for hand-over wakes it at once; once a Pump has emptied the queue
// the next hand-over wakes it again. Each Pump that runs something is one batch.
TEST_F(DispatcherTest, OneWakeUpAndOneBatchPerTurn) {
  Dispatcher& d = Dispatcher::Instance();
  WakeRecorder wakes(d);
  auto woken = [&] { return wakes.Seen(); };
  std::vector<std::string> seen;  // UI thread only
  d.SetBatchHooks([&] { seen.push_back("begin"); }, [&] { seen.push_back("end"); });

  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) d.Post([&, i] { seen.push_back("p" + std::to_string(i)); });
  });
  poster.join();
  EXPECT_EQ(woken(), std::vector<Dispatcher::Wake>{Dispatcher::Wake::Soon});

  std::thread waiter([&] { d.Run([&] { seen.push_back("run"); }); });
  await([&] { return woken().size() == 2; });
  EXPECT_EQ(woken(), (std::vector<Dispatcher::Wake>{Dispatcher::Wake::Soon, Dispatcher::Wake::Now}));
  EXPECT_EQ(d.Pump(), 101);
  waiter.join();
  ASSERT_EQ(seen.size(), 103u);
  EXPECT_EQ(seen.front(), "begin");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i) + 1], "p" + std::to_string(i));
  EXPECT_EQ(seen[101], "run");
  EXPECT_EQ(seen.back(), "end");

  EXPECT_EQ(d.Pump(), 0);
  EXPECT_EQ(seen.size(), 103u) << "an empty turn is no batch";
  std::thread again([&] { d.Post([] {}); });
  again.join();
  EXPECT_EQ(woken().size(), 3u) << "the queue was emptied: the next hand-over wakes again";
  d.Pump();
}

// A worker far ahead of the window fills the queue and waits for room: the UI
// thread is woken at once instead of at the end of its gathering wait, and the
// worker goes on once the queue is served, every line in order.
TEST_F(DispatcherTest, AFullQueueWakesTheUiThreadAtOnce) {
  Dispatcher& d = Dispatcher::Instance();
  WakeRecorder wakes(d);
  auto woken = [&] { return wakes.Seen(); };
  std::vector<int> seen;  // UI thread only
  const int lines = 3000;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    for (int i = 0; i < lines; ++i) d.Post([&, i] { seen.push_back(i); });
    done = true;
  });
  await([&] { return woken().size() == 2; });
  EXPECT_EQ(woken(), (std::vector<Dispatcher::Wake>{Dispatcher::Wake::Soon, Dispatcher::Wake::Now}));
  EXPECT_FALSE(done) << "the worker waits for room";
  while (!done) {
    d.Pump();
    std::this_thread::yield();
  }
  poster.join();
  d.Pump();
  ASSERT_EQ(seen.size(), static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}

// A hand-over that waits (and so pumps the ones behind it) nests a batch; the inner
// one ends on its own, so what it ran is finished before the outer one goes on.
// What is handed over while a waited-for hand-over runs (a question box's own
// event loop) wakes the UI thread again.
TEST_F(DispatcherTest, NestedBatchesAndWakeUpsDuringAWaitedForHandOver) {
  Dispatcher& d = Dispatcher::Instance();
  std::atomic<int> wakes{0};
  d.SetWakeup([&](Dispatcher::Wake) { ++wakes; });
  std::vector<std::string> seen;
  d.SetBatchHooks([&] { seen.push_back("begin"); }, [&] { seen.push_back("end"); });
  std::atomic<bool> box_open{false};
  std::thread worker([&] {
    d.Run([&] {
      seen.push_back("box");
      box_open = true;
      // The box's loop is woken by the line below and serves it.
      await([&] { return wakes.load() == 2; });
      d.Pump();
    });
  });
  std::thread other([&] {
    await([&] { return box_open.load(); });
    d.Post([&] { seen.push_back("line"); });
  });
  await([&] { return wakes.load() == 1; });
  d.Pump();
  worker.join();
  other.join();
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"begin", "box", "begin", "line", "end", "end"}));
}

TEST(DispatcherNoUiTest, PostWithoutAUiThreadRunsAtOnce) {
  int n = 0;
  Dispatcher::Instance().Post([&] { ++n; });
  EXPECT_EQ(n, 1);
}

// CS_OP may be released by a thread other than its taker, and the UI thread waiting
// for it keeps serving hand-overs of the holder.
TEST_F(DispatcherTest, BinarySemaphoreReleasedByAnotherThread) {
  BinarySemaphore op;
  op.Acquire();
  std::atomic<bool> synced{false};
  Worker w([&] {
    TThread::Synchronize([&] { synced = true; });
    op.Release();
  });
  w.Resume();
  op.Acquire();  // waits on the UI thread for the worker's release
  EXPECT_TRUE(synced);
  EXPECT_TRUE(op.Taken());
  op.Release();
  w.WaitFor();
}

TEST(TThreadTest, FreeOnTerminateDeletesItself) {
  static std::atomic<int> destroyed{0};
  destroyed = 0;  // the case may be repeated in one process
  struct Self : TThread {
    ~Self() override { ++destroyed; }
    void Execute() override {}
  };
  // Empty bodies end at once: many of them catch a thread that finishes and frees
  // itself before Resume has returned.
  constexpr int kThreads = 200;
  for (int i = 0; i < kThreads; ++i) {
    auto* t = new Self;
    t->FreeOnTerminate = true;
    t->Resume();
  }
  test::eventually([] { return destroyed == kThreads; });
  EXPECT_EQ(destroyed, kThreads);
}

TEST(TThreadTest, TerminateIsSeenByExecute) {
  std::atomic<bool> go{false};
  Worker* self = nullptr;
  Worker w([&] {
    while (!go) std::this_thread::yield();
    EXPECT_TRUE(self->Terminated());
  });
  self = &w;
  w.Resume();
  w.Terminate();
  go = true;
  w.WaitFor();
}

// Two threads waiting for the same worker (a cancel and the worker's owner) both
// return; neither joins a thread the other has joined already (which throws or
// hangs, so the rounds run in a process of their own).
TEST(TThreadDeathTest, SeveralWaitersForOneWorker) {
  auto body = [] {
    alarm(10);
    for (int round = 0; round < 100; ++round) {
      std::atomic<bool> go{false};
      Worker w([&] {
        while (!go) std::this_thread::yield();
      });
      w.Resume();
      std::thread a([&] { w.WaitFor(); });
      std::thread b([&] { w.WaitFor(); });
      go = true;
      a.join();
      b.join();
      if (!w.Finished()) std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// A worker whose thread the system could not make is not waited for forever.
TEST(TThreadDeathTest, ResumeWithoutRoomForAThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no cached stacks
  auto body = [] {
    alarm(5);   // a wait that never ends fails the case instead of hanging it
    Worker w([] {});
    bool threw = false;
    {
      // Room for small allocations, none for a thread's stack.
      test::AddressSpaceLimit limit(1ul << 20);
      try {
        w.Resume();
      } catch (const std::system_error&) {
        threw = true;
      }
    }
    if (!threw) std::_Exit(3);
    w.WaitFor();
    std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisko
