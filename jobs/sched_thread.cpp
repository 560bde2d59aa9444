#include "jobs/sched_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <vector>

#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/format.h"
#include "core/job_requests.h"
#include "core/sched_queue.h"
#include "core/sched_queue_file.h"
#include "core/sched_runs.h"
#include "core/shutdown.h"
#include "jobs/job_slots.h"
#include "platform/clock.h"

namespace brisko {

namespace {

using namespace std::chrono_literals;

// Sleeps never pass a due time: from more than 300 s away the thread wakes at
// least a second before, in the last five minutes every minute, in the last
// minute every second.
std::chrono::milliseconds sleep_for_seconds_left(int32_t seconds_left) {
  if (seconds_left <= 60) return 1000ms;
  if (seconds_left <= 300) return 60000ms;
  return 300000ms;
}

}  // namespace

void TSchedThread::Stop() {
  Terminate();
  {
    std::lock_guard<std::mutex> l(park_m_);
    stop_ = true;
  }
  park_cv_.notify_all();
}

void TSchedThread::Log(int mode, TColor colour, int to_file, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char text[4096];
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  status_log_text(mode, colour, to_file, escape_percent(text));
}

void TSchedThread::SyncShowCountdown() {
  std::string text = format_countdown(SecondsLeft);
  Synchronize([&] { services().ws->SetStatusPanel(PANEL_COUNTDOWN, text); });
}

void TSchedThread::SyncClearCountdown() {
  Synchronize([] { services().ws->SetStatusPanel(PANEL_COUNTDOWN, ""); });
}

void TSchedThread::SyncShowScheduleQueue() {
  if (TBRDef* def = g().current_bdef) def->ShowScheduleQueue();
}

void TSchedThread::Execute() {
  SetLowestPriority();
  while (!stop_) {
    std::unique_lock<std::recursive_mutex> sched(g().CS_SCHED);
    SchedEntry* head = g().sched_queue.Head();
    if (!head) {
      sched.unlock();
      Park();
      return;
    }
    const int32_t now = now_time_t();
    // After a sleep that outlasted its due time (a suspended machine, a clock moved
    // ahead by days) every run of the definition that fell due is made by one copy
    // now; each run's next occurrence is then the first one still ahead.
    if (now >= head->Due) {
      RunEntry(sched, g().sched_queue.DueRuns(head->DefId, now));
      continue;
    }
    SecondsLeft = head->Due - now;
    const auto sleep = sleep_for_seconds_left(SecondsLeft);
    sched.unlock();
    SyncShowCountdown();
    program_clock().SleepFor(sleep, stop_);
  }
}

void TSchedThread::Park() {
  std::unique_lock<std::mutex> l(park_m_);
  park_cv_.wait(l, [this] { return stop_.load(); });
}

bool TSchedThread::Reschedule(const SchedEntry& run, std::string& problem) {
  // Never at or before the run's own due time, even when the clock was set back
  // while the run waited to start.
  const int32_t after = std::max(now_time_t(), run.Due);
  SchedEntry next;
  if (!next_occurrence(run, after, local_date(program_clock().Now()), next, problem)) return false;
  // A run kept through a rebuild finds its next occurrence queued by that rebuild.
  const std::vector<SchedEntry> queued = g().sched_queue.Entries();
  if (std::find(queued.begin(), queued.end(), next) == queued.end()) *g().sched_queue.Insert(next.Due) = next;
  return true;
}

void TSchedThread::TakeOutOfQueue(const std::vector<SchedEntry*>& runs) {
  Globals& gl = g();
  std::vector<std::string> problems;
  int save_error;
  bool more;
  int32_t next_due = 0;
  {
    std::lock_guard<std::recursive_mutex> sched(gl.CS_SCHED);
    for (SchedEntry* run : runs) {
      std::string problem;
      if (run->Kind != SCHED_ONCE && !Reschedule(*run, problem)) problems.push_back(problem);
      gl.sched_queue.Remove(run);
    }
    save_error = gl.sched_queue.Save(sched_queue_path());
    const SchedEntry* next = gl.sched_queue.Head();
    more = next != nullptr;
    if (more) next_due = next->Due;
  }
  report_queue_save(save_error);
  for (const std::string& problem : problems) Log(LOG_STAMPED, clRed, 1, "%s", problem.c_str());
  SyncShowScheduleQueue();
  if (more) {
    SecondsLeft = std::max<int32_t>(0, next_due - now_time_t());
    SyncShowCountdown();
  }
}

void TSchedThread::RunEntry(std::unique_lock<std::recursive_mutex>& sched, const std::vector<SchedEntry*>& runs) {
  // Copies of one definition in a row would store nothing the first did not: one
  // copy stands for every due run, a full one when any asks for it (it covers an
  // incremental one), followed by the shut-down when any asks for it.
  Current = *runs.front();
  for (const SchedEntry* run : runs) {
    Current.Full |= run->Full;
    Current.ShutDown |= run->ShutDown;
  }
  // The runs stay queued, and saved, until their backup has really started: a run
  // that waits behind another job is still due when a rebuild gives the wait up or
  // the program ends meanwhile. Nothing below waits for the window or for CS_OP with
  // the queue held, so a rebuild (on the window's thread, or on a worker holding
  // CS_OP) can always stop this thread; and only a rebuild that has stopped it
  // changes the queue, so the runs stay valid.
  sched.unlock();
  SyncClearCountdown();

  bool taken = false;
  BackupJob job;
  job.Operation = Current.Full ? JOB_FULL : JOB_INCREMENTAL;
  job.SelectDefinition = true;
  job.SelectDefId = Current.DefId;
  job.FullWithoutHistory = true;
  job.WaitForEnd = true;
  job.GiveUpWhen = &stop_;
  job.Started = [this, &runs, &taken] {
    TakeOutOfQueue(runs);
    taken = true;
    Synchronize([] { services().ws->ShowStatusWindow(); });
  };
  if (!job_starter().StartBackup(job)) {
    // Given up for a rebuild: the new queue keeps the run. Otherwise no backup could
    // be started, so there is nothing to shut down after.
    if (stop_) return;
    if (!taken) TakeOutOfQueue(runs);
    Log(LOG_STAMPED, clRed, 1, "ERROR: No se pudo iniciar la copia planificada.");
    return;
  }
  ShutDownAfterRun();
}

void TSchedThread::ShutDownAfterRun() {
  bool menu_item = false;
  Synchronize([&] { menu_item = g().views.Apagaralterminarlacopia1.checked; });
  if (Current.ShutDown || menu_item) {
    Log(LOG_NEWLINE, clMaroon, 1, "%s", "");
    Log(LOG_STAMPED, clMaroon, 1, "<<< APAGANDO EQUIPO >>>");
    Log(LOG_NEWLINE, clMaroon, 1, "%s", "");
    shutdown_computer(SCHED_SHUTDOWN_MESSAGE);
  }
  Synchronize([] {
    g().views.Apagaralterminarlacopia1.checked = false;
    services().ws->ViewChanged(View::ShutdownItem);
  });
}

void SchedThreadControl::Stop() {
  TSchedThread* thread;
  {
    // The slot is emptied at once, so a second rebuild never waits for, or deletes,
    // the same thread.
    std::lock_guard<std::recursive_mutex> lock(g().CS_SCHED);
    thread = job_slots().Take<TSchedThread>();
  }
  if (!thread) return;
  thread->Stop();
  thread->WaitFor();
  delete thread;
}

void SchedThreadControl::Start() {
  std::lock_guard<std::recursive_mutex> lock(g().CS_SCHED);
  JobSlots& slots = job_slots();
  if (slots.Get<TSchedThread>()) return;  // one already works through this queue
  auto thread = std::make_unique<TSchedThread>();
  thread->Resume();  // throws when no thread can be made: the slot stays empty
  slots.Set(thread.release());
}

}  // namespace brisko
