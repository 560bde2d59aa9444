#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brisko {

// Hands calls from worker threads to the user-interface thread and waits for them.
// Until a UI thread is set (tests without windows) a hand-over runs at once on the
// calling thread. Every wait of the UI thread goes through WaitUntil, which keeps
// serving hand-overs, so a worker waiting for window work never deadlocks it.
class Dispatcher {
 public:
  static Dispatcher& Instance();

  void SetUiThread();    // the calling thread becomes the UI thread
  void ClearUiThread();  // back to "run at once" (tests)
  bool OnUiThread() const;
  bool HasUiThread() const;

  // How soon the UI thread should serve the queue: Now for a hand-over that a
  // caller waits for, Soon for a posted one (a display refresh), which may wait a
  // moment so that the ones behind it are served in the same batch.
  enum class Wake { Now, Soon };
  // Called from any thread when a hand-over is queued and the UI thread has not
  // been woken as soon yet (one wake-up per batch, not one per hand-over); the window
  // toolkit sets it to post an event, or to start a short timer, that calls Pump().
  void SetWakeup(std::function<void(Wake)> wakeup);

  // Called on the UI thread around every Pump that runs something: begin before its
  // first hand-over, end after its last. Window writers gather one batch's work
  // between them (one edit, one layout). Pumps may nest (a hand-over that waits);
  // each nested one calls both again. Neither may throw.
  void SetBatchHooks(std::function<void()> begin, std::function<void()> end);

  // Runs fn on the UI thread and returns when it has run. Exceptions propagate.
  void Run(const std::function<void()>& fn);

  // Queues fn for the UI thread behind every earlier hand-over and returns at once
  // (runs it at once where Run would). For status lines and display refreshes that
  // the caller need not wait for; the UI thread serves them before any later
  // hand-over, and a waiting UI thread before its wait ends. fn must not throw.
  void Post(std::function<void()> fn);

  // Runs every queued hand-over; UI thread only. Returns how many ran.
  int Pump();

  // Blocks until done() is true. On the UI thread it serves hand-overs meanwhile.
  void WaitUntil(const std::function<bool()>& done);

  // Wakes a WaitUntil so it re-checks its condition at once.
  void Notify();

 private:
  struct Job;
  Dispatcher() = default;
  // Queues job; m_ held. Returns the wake-up to call once m_ is released, if the UI
  // thread is not already woken as soon as job needs.
  std::function<void()> Queue(Job* job);

  mutable std::mutex m_;
  // Each kind of waiter has its own condition, so finishing one hand-over wakes only
  // those waiting for that, not every waiting thread of the program.
  std::condition_variable done_cv_;  // Run's callers: their job ran (or the UI left)
  std::condition_variable room_cv_;  // Post's callers: the bounded queue has room
  std::condition_variable wait_cv_;  // WaitUntil: Notify, or work for a waiting UI thread
  std::deque<Job*> queue_;
  size_t posted_ = 0;  // Post's jobs in queue_
  static constexpr size_t MAX_POSTED = 1024;
  int room_waiters_ = 0;
  bool ui_waiting_ = false;   // the UI thread sleeps in WaitUntil
  uint64_t notify_gen_ = 0;   // counts Notify calls, so a WaitUntil never misses one
  // The soonest wake-up sent since a Pump last found the queue empty (or began a
  // waited-for hand-over).
  enum class Woken { No, Soon, Now } woken_ = Woken::No;
  std::thread::id ui_id_{};
  bool has_ui_ = false;
  std::function<void(Wake)> wakeup_;
  std::function<void()> batch_begin_;
  std::function<void()> batch_end_;
};

// The one hand-over to the user-interface thread for every layer below the windows:
// runs fn there (at once when already there, or when no UI thread is set) and
// returns when it has run. Exceptions propagate.
void run_on_ui(const std::function<void()>& fn);

// A worker thread in the manner of the class library's TThread: made suspended,
// started by Resume, asked to end by Terminate, waited for by WaitFor; with
// FreeOnTerminate it deletes itself when Execute returns. Derived classes start it
// only after construction (Resume), never from their constructor.
class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Throws std::system_error when the system cannot make the thread.
  void Resume();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Started() const { return started_; }
  bool Finished() const { return finished_; }

  // Waits for Execute to return. On the UI thread hand-overs keep being served.
  void WaitFor();

  // run_on_ui, under the name worker code has always used.
  static void Synchronize(const std::function<void()>& fn);

  // Lowers the calling thread to the lowest scheduling priority.
  static void SetLowestPriority();

  std::atomic<bool> FreeOnTerminate{false};

 protected:
  virtual void Execute() = 0;

 private:
  void Run();
  std::mutex start_m_;
  std::mutex join_m_;
  std::thread th_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
};

// CS_OP: a two-state lock (free / taken) that any thread may release, since a
// backup is taken by its starter and released by its monitor. Acquire on the UI
// thread keeps serving hand-overs while it waits.
class BinarySemaphore {
 public:
  void Acquire();
  // Acquire, given up (false) once stop is set: a waiter that is asked to end never
  // stays blocked behind the holder.
  bool AcquireUnless(const std::atomic<bool>& stop);
  bool TryAcquire();
  void Release();
  bool Taken() const;
  // How many times it was released since it was made.
  uint64_t Releases() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool taken_ = false;
  uint64_t releases_ = 0;
};

}  // namespace brisko
