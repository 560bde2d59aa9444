// The hand-over of window work between worker threads and the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"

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
  for (int i = 0; i < 1000 && destroyed < kThreads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

}  // namespace
}  // namespace brisko
