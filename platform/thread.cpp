#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>

namespace brisko {

struct Dispatcher::Job {
  const std::function<void()>* fn;
  bool done = false;
  std::exception_ptr error;
  std::function<void()> posted;  // a Post's own call; the job is then the queue's
};

Dispatcher& Dispatcher::Instance() {
  // Never destroyed: a self-freeing worker's last step (Notify) may come while the
  // program is already exiting.
  static Dispatcher* d = new Dispatcher;
  return *d;
}

void Dispatcher::SetUiThread() {
  std::lock_guard<std::mutex> l(m_);
  ui_id_ = std::this_thread::get_id();
  has_ui_ = true;
}

void Dispatcher::ClearUiThread() {
  {
    std::lock_guard<std::mutex> l(m_);
    has_ui_ = false;
    ui_id_ = {};
    wakeup_ = nullptr;
    batch_begin_ = nullptr;
    batch_end_ = nullptr;
    woken_ = Woken::No;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->posted) {
        delete *it;
        it = queue_.erase(it);
        --posted_;
      } else {
        ++it;
      }
    }
    ++notify_gen_;
  }
  done_cv_.notify_all();
  room_cv_.notify_all();
  wait_cv_.notify_all();
}

bool Dispatcher::OnUiThread() const {
  std::lock_guard<std::mutex> l(m_);
  return has_ui_ && ui_id_ == std::this_thread::get_id();
}

bool Dispatcher::HasUiThread() const {
  std::lock_guard<std::mutex> l(m_);
  return has_ui_;
}

void Dispatcher::SetWakeup(std::function<void(Wake)> wakeup) {
  std::lock_guard<std::mutex> l(m_);
  wakeup_ = std::move(wakeup);
}

void Dispatcher::SetBatchHooks(std::function<void()> begin, std::function<void()> end) {
  std::lock_guard<std::mutex> l(m_);
  batch_begin_ = std::move(begin);
  batch_end_ = std::move(end);
}

std::function<void()> Dispatcher::Queue(Job* job) {
  queue_.push_back(job);
  if (ui_waiting_) wait_cv_.notify_all();
  if (!wakeup_) return {};
  const bool now = !job->posted;
  if (woken_ == Woken::Now || (woken_ == Woken::Soon && !now)) return {};
  woken_ = now ? Woken::Now : Woken::Soon;
  return [wakeup = wakeup_, now] { wakeup(now ? Wake::Now : Wake::Soon); };
}

void Dispatcher::Run(const std::function<void()>& fn) {
  std::function<void()> wakeup;
  Job job{&fn, false, nullptr, {}};
  {
    std::unique_lock<std::mutex> l(m_);
    if (!has_ui_ || ui_id_ == std::this_thread::get_id()) {
      l.unlock();
      fn();
      return;
    }
    wakeup = Queue(&job);
  }
  if (wakeup) wakeup();
  std::unique_lock<std::mutex> l(m_);
  done_cv_.wait(l, [&] { return job.done || !has_ui_; });
  if (!job.done) {
    // The UI thread went away (tests tearing down): run it here instead.
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (*it == &job) {
        queue_.erase(it);
        break;
      }
    l.unlock();
    fn();
    return;
  }
  if (job.error) std::rethrow_exception(job.error);
}

void Dispatcher::Post(std::function<void()> fn) {
  std::function<void()> wakeup;
  {
    std::unique_lock<std::mutex> l(m_);
    if (!has_ui_ || ui_id_ == std::this_thread::get_id()) {
      l.unlock();
      fn();
      return;
    }
    // A bounded queue: a worker far ahead of the window waits for it. The window
    // is then served at once, not at the end of its gathering wait, which would
    // hold the worker to a queue's worth of lines per wait.
    if (posted_ >= MAX_POSTED) {
      if (wakeup_ && woken_ != Woken::Now) {
        woken_ = Woken::Now;
        auto wake = wakeup_;
        l.unlock();
        wake(Wake::Now);
        l.lock();
      }
      ++room_waiters_;
      room_cv_.wait(l, [&] { return posted_ < MAX_POSTED || !has_ui_; });
      --room_waiters_;
    }
    if (!has_ui_) {
      l.unlock();
      fn();
      return;
    }
    ++posted_;
    wakeup = Queue(new Job{nullptr, false, nullptr, std::move(fn)});
  }
  if (wakeup) wakeup();
}

int Dispatcher::Pump() {
  int ran = 0;
  std::function<void()> begin, end;
  for (;;) {
    Job* job;
    {
      std::lock_guard<std::mutex> l(m_);
      if (queue_.empty()) {
        // From here on a new hand-over needs a wake-up of its own.
        woken_ = Woken::No;
        break;
      }
      job = queue_.front();
      queue_.pop_front();
      // A waited-for hand-over may open a nested event loop (a question box): what
      // is handed over meanwhile must wake that loop.
      if (!job->posted) woken_ = Woken::No;
      if (ran == 0) {
        begin = batch_begin_;
        end = batch_end_;
      }
    }
    if (ran == 0 && begin) begin();
    ++ran;
    if (job->posted) {
      std::unique_ptr<Job> own(job);
      job->posted();
      std::lock_guard<std::mutex> l(m_);
      --posted_;
      // Waiting workers go on once half the queue is served, not one line at a time.
      if (room_waiters_ > 0 && posted_ <= MAX_POSTED / 2) room_cv_.notify_all();
      continue;
    }
    try {
      (*job->fn)();
    } catch (...) {
      job->error = std::current_exception();
    }
    std::lock_guard<std::mutex> l(m_);
    job->done = true;
    done_cv_.notify_all();
  }
  if (end) end();
  return ran;
}

void Dispatcher::WaitUntil(const std::function<bool()>& done) {
  bool ui = OnUiThread();
  for (;;) {
    if (ui) Pump();
    uint64_t seen;
    {
      std::lock_guard<std::mutex> l(m_);
      seen = notify_gen_;
    }
    if (done()) {
      // What the waited-for side posted before it was done is served too.
      if (ui) Pump();
      return;
    }
    std::unique_lock<std::mutex> l(m_);
    if (ui) ui_waiting_ = true;
    // Woken by Notify or, on the UI thread, by a new hand-over; the short period
    // covers conditions whose owners do not notify.
    wait_cv_.wait_for(l, std::chrono::milliseconds(10),
                      [&] { return notify_gen_ != seen || (ui && !queue_.empty()); });
    if (ui) ui_waiting_ = false;
  }
}

void Dispatcher::Notify() {
  {
    std::lock_guard<std::mutex> l(m_);
    ++notify_gen_;
  }
  wait_cv_.notify_all();
}

TThread::TThread() = default;

TThread::~TThread() {
  if (th_.joinable()) {
    if (th_.get_id() == std::this_thread::get_id())
      th_.detach();
    else
      th_.join();
  }
}

void TThread::Resume() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return;
  // The new thread waits until th_ holds it: a short Execute with FreeOnTerminate
  // detaches th_ and deletes the object.
  std::lock_guard<std::mutex> started(start_m_);
  try {
    th_ = std::thread([this] {
      { std::lock_guard<std::mutex> wait_for_resume(start_m_); }
      Run();
    });
  } catch (...) {
    // No thread could be made: nothing runs, so WaitFor must not wait for it.
    started_ = false;
    throw;
  }
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // A worker must never take the process down through an escaped exception;
    // its own paths report failures before they get here.
  }
  bool free_self = FreeOnTerminate;
  finished_ = true;
  Dispatcher::Instance().Notify();
  if (free_self) {
    th_.detach();
    delete this;
  }
}

void TThread::WaitFor() {
  if (!started_) return;
  Dispatcher::Instance().WaitUntil([this] { return finished_.load(); });
  // Several threads may wait for the same worker; only one of them joins it.
  std::lock_guard<std::mutex> one_joiner(join_m_);
  if (th_.joinable() && th_.get_id() != std::this_thread::get_id()) th_.join();
}

void run_on_ui(const std::function<void()>& fn) { Dispatcher::Instance().Run(fn); }

void TThread::Synchronize(const std::function<void()>& fn) { run_on_ui(fn); }

void TThread::SetLowestPriority() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

void BinarySemaphore::Acquire() {
  Dispatcher& d = Dispatcher::Instance();
  if (d.OnUiThread()) {
    d.WaitUntil([this] { return TryAcquire(); });
    return;
  }
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [this] { return !taken_; });
  taken_ = true;
}

bool BinarySemaphore::AcquireUnless(const std::atomic<bool>& stop) {
  Dispatcher& d = Dispatcher::Instance();
  if (d.OnUiThread()) {
    bool got = false;
    d.WaitUntil([&] { return stop.load() || (got = TryAcquire()); });
    return got;
  }
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    if (stop.load()) return false;
    if (!taken_) break;
    // The stop flag has no notifier of its own: look at it now and then.
    cv_.wait_for(l, std::chrono::milliseconds(20));
  }
  taken_ = true;
  return true;
}

bool BinarySemaphore::TryAcquire() {
  std::lock_guard<std::mutex> l(m_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

void BinarySemaphore::Release() {
  {
    std::lock_guard<std::mutex> l(m_);
    taken_ = false;
    ++releases_;
  }
  cv_.notify_all();
  Dispatcher::Instance().Notify();
}

uint64_t BinarySemaphore::Releases() const {
  std::lock_guard<std::mutex> l(m_);
  return releases_;
}

bool BinarySemaphore::Taken() const {
  std::lock_guard<std::mutex> l(m_);
  return taken_;
}

}  // namespace brisko
