// The scheduler thread on a fake clock: its sleeps and countdown, the order of due
// runs, what each run asks of the job starter, the next occurrence, the shut-down
// after a run, and stopping it while it waits for the operation lock.
#include "jobs/sched_thread.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/sched_time.h"
#include "codec/stamps.h"
#include "core/bdef.h"
#include "core/format.h"
#include "core/init_steps.h"
#include "core/sched_queue.h"
#include "core/sched_queue_file.h"
#include "core/sched_runs.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "platform/little_endian.h"
#include "support/fake_clock.h"
#include "support/fake_shutdown.h"
#include "support/fixture.h"
#include "support/time_zone.h"

namespace brisko {
// A queued run in a failure message, field by field.
inline void PrintTo(const SchedEntry& e, std::ostream* os) {
  *os << "{Due " << e.Due << ", DefId " << e.DefId << ", Kind " << e.Kind << ", Day " << e.Day << ", TimeOfDay "
      << e.TimeOfDay << ", Full " << int(e.Full) << ", ShutDown " << int(e.ShutDown) << "}";
}
}  // namespace brisko

namespace brisko::test {
namespace {

using std::chrono::milliseconds;

std::time_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

int32_t due(int y, int mo, int d, int h, int mi, int s = 0) {
  int32_t out = 0;
  EXPECT_TRUE(make_instant({y, mo, d}, {h, mi, s}, out));
  return out;
}

double at(int h, int mi) { return time_value({h, mi, 0}); }

std::string list_record(const std::string& name, uint32_t id) { return name + "\n" + u32le(id) + u32le(1); }

struct Started {
  uint32_t operation;
  std::string name;
  std::string countdown;  // the status bar's countdown when the run began
  int32_t now;
  bool log_shown;         // the live log had been brought to the front
};

class SchedThreadTest : public ProgramFolderTest {
 protected:
  ZoneGuard zone_{"UTC"};
  FakeClock clock_{utc(2007, 10, 30, 9, 0)};  // a Tuesday
  FakeShutdown shutdown_;
  WorkerJobStarter starter_;
  SchedThreadControl control_;

  std::mutex m_;
  std::vector<Started> started_;
  // Runs inside each backup, on the scheduler's thread; gets the run's number.
  std::function<void(size_t)> during_;

  void SetUp() override {
    ProgramFolderTest::SetUp();
    write_default_cfg(dir);
    ASSERT_EQ(cfg_read(Path("etc/QuelvoCLI.cfg"), globals->cfg), "");
    mkdir(Path("etc/bdef").c_str(), 0755);
    // Alfa has no history yet, Beta has one backup.
    write_file(Path("etc/bdef/bdef"), list_record("Alfa", 11) + list_record("Beta", 22));
    for (const char* f : {"Alfa.backups", "Alfa.sched", "Beta.sched"}) write_file(Path("etc/bdef/") + f, "");
    write_file(Path("etc/bdef/Beta.backups"), std::string(40, '\1'));
    auto& v = globals->views;
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    services().starter = &starter_;
    services().scheduler = &control_;
    services().shutdown = &shutdown_;
    // The backup stands in for the worker: it owns CS_OP and gives it back.
    starter_.Launchers().backup = [this](const BackupJob& job) {
      size_t n;
      {
        std::lock_guard<std::mutex> l(m_);
        started_.push_back(
            {job.Operation, job.Definition.Name, rec.Panel(PANEL_COUNTDOWN), now_time_t(), !rec.Calls("show").empty()});
        n = started_.size();
      }
      if (during_) during_(n);
      g().CS_OP.Release();
      return true;
    };
  }
  void TearDown() override {
    control_.Stop();
    ProgramFolderTest::TearDown();
  }

  void Queue(const std::vector<SchedEntry>& entries) {
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    for (const auto& e : entries) *globals->sched_queue.Insert(e.Due) = e;
  }
  std::vector<SchedEntry> Entries() {
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    return globals->sched_queue.Entries();
  }
  // The scheduler stops itself from inside a run: it ends once the run is over. (The
  // test may have taken it out of its slot to stop it already.)
  static void StopScheduler() {
    std::lock_guard<std::recursive_mutex> lock(g().CS_SCHED);
    if (auto* thread = job_slots().Get<TSchedThread>()) thread->Stop();
  }
  std::vector<Started> Starts() {
    std::lock_guard<std::mutex> l(m_);
    return started_;
  }
  // Waits (without a time limit of its own; ctest's applies) until cond holds.
  static void WaitUntil(const std::function<bool()>& cond) {
    while (!cond()) std::this_thread::sleep_for(milliseconds(1));
  }
  void WaitForStarts(size_t n) {
    WaitUntil([&] { return Starts().size() >= n; });
  }
  std::vector<std::string> Countdowns() {
    std::vector<std::string> out;
    for (const auto& c : rec.Calls("panel"))
      if (c.value == PANEL_COUNTDOWN) out.push_back(c.text);
    return out;
  }
};

TEST_F(SchedThreadTest, SleepsDownToTheDueTimeThenRuns) {
  const int32_t now = now_time_t();
  Queue({{now + 400, 22, SCHED_ONCE, 0, 0.0, 0, 0}});
  control_.Start();
  WaitForStarts(1);
  control_.Stop();  // parked on the empty queue: ends at once

  std::vector<milliseconds> expected = {milliseconds(300000), milliseconds(60000)};
  expected.insert(expected.end(), 40, milliseconds(1000));
  EXPECT_EQ(clock_.Durations(), expected);

  std::vector<std::string> countdowns = {format_countdown(400), format_countdown(100)};
  for (int s = 40; s >= 1; --s) countdowns.push_back(format_countdown(s));
  countdowns.push_back("");  // cleared when the run starts, and left empty
  EXPECT_EQ(Countdowns(), countdowns);

  auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].countdown, "");
  EXPECT_EQ(starts[0].now, now + 400);
  EXPECT_EQ(starts[0].name, "Beta");
  EXPECT_EQ(starts[0].operation, JOB_INCREMENTAL);
  EXPECT_TRUE(starts[0].log_shown);
  // A one-off run leaves the queue and its file.
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(read_file(sched_queue_path()), "");
  EXPECT_TRUE(globals->views.SchedQueueView.roots.empty());
  EXPECT_EQ(shutdown_.calls.size(), 0u);
}

TEST_F(SchedThreadTest, SameDueTimeRunsInInsertionOrderAndEmptyHistoryRunsFull) {
  const int32_t now = now_time_t();
  Queue({{now - 10, 22, SCHED_ONCE, 0, 0.0, 0, 0},
         {now - 10, 11, SCHED_ONCE, 0, 0.0, 0, 0},  // asks for an incremental copy
         {now - 10, 22, SCHED_ONCE, 0, 0.0, 1, 0}});
  control_.Start();
  WaitUntil([&] { return Entries().empty(); });
  control_.Stop();  // ends once the run it has taken out of the queue is handed over
  auto starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].name, "Beta");
  EXPECT_EQ(starts[0].operation, JOB_FULL) << "its two due runs make one copy, a full one";
  EXPECT_EQ(starts[1].name, "Alfa");
  EXPECT_EQ(starts[1].operation, JOB_FULL);  // no history yet
  EXPECT_EQ(clock_.Sleeps(), 0);
}

// Every day at 02:30, an incremental copy except on full_day (0 Sunday .. 6 Saturday).
ScheduleRecord daily_at_0230(int full_day = -1) {
  ScheduleRecord r;
  for (int d = 0; d < 7; ++d) {
    r.DayEnabled[d] = 1;
    r.DayTime[d] = at(2, 30);
    r.DayFull[d] = d == full_day;
    r.DayIncr[d] = d != full_day;
  }
  return r;
}

TEST_F(SchedThreadTest, ClockAheadByDaysMakesOneCopyPerDefinitionAndKeepsTheDaysOwnRun) {
  struct Plan {
    uint32_t def_id;
    ScheduleRecord record;
  };
  struct Run {
    const char* name;
    uint32_t operation;
    int32_t now;
  };
  struct Case {
    const char* what;
    std::time_t queued;  // the queue is built then ...
    std::time_t woke;    // ... and the clock stands here when the scheduler next looks
    std::vector<Plan> plans;
    std::vector<Run> runs;  // the copies made from then on
  } cases[] = {
      {"a week ahead, before the day's time", utc(2007, 10, 23, 1, 0), utc(2007, 10, 30, 1, 0), {{22, daily_at_0230()}},
       {{"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 1, 0)}, {"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 2, 30)}}},
      {"a day ahead, before the day's time", utc(2007, 10, 29, 1, 0), utc(2007, 10, 30, 1, 0), {{22, daily_at_0230()}},
       {{"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 1, 0)}, {"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 2, 30)}}},
      {"a day and an hour ahead, past the day's time", utc(2007, 10, 29, 2, 0), utc(2007, 10, 30, 3, 0),
       {{22, daily_at_0230()}},
       {{"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 3, 0)}, {"Beta", JOB_INCREMENTAL, due(2007, 10, 31, 2, 30)}}},
      {"a week ahead over Saturday's full copy", utc(2007, 10, 23, 1, 0), utc(2007, 10, 30, 1, 0),
       {{22, daily_at_0230(6)}},
       {{"Beta", JOB_FULL, due(2007, 10, 30, 1, 0)}, {"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 2, 30)}}},
      {"two definitions a week ahead", utc(2007, 10, 23, 1, 0), utc(2007, 10, 30, 1, 0),
       {{11, daily_at_0230()}, {22, daily_at_0230()}},
       {{"Alfa", JOB_FULL, due(2007, 10, 30, 1, 0)},  // no history yet
        {"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 1, 0)},
        {"Alfa", JOB_FULL, due(2007, 10, 30, 2, 30)},
        {"Beta", JOB_INCREMENTAL, due(2007, 10, 30, 2, 30)}}},
  };
  auto queued_by_rebuild = [](const std::vector<Plan>& plans, std::time_t at_time) {
    std::vector<SchedEntry> runs;
    std::vector<std::string> problems;
    for (const Plan& p : plans) {
      auto more = schedule_runs(p.def_id, p.record, static_cast<int32_t>(at_time), local_date(at_time), problems);
      runs.insert(runs.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(problems.empty());
    return runs;
  };
  auto by_due = [](std::vector<SchedEntry> v) {
    std::stable_sort(v.begin(), v.end(), [](const SchedEntry& a, const SchedEntry& b) { return a.Due < b.Due; });
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Queue(queued_by_rebuild(c.plans, c.queued));
    clock_.Set(c.woke);
    started_.clear();
    during_ = [n = c.runs.size()](size_t k) {
      if (k == n) StopScheduler();
    };
    control_.Start();
    WaitForStarts(c.runs.size());
    control_.Stop();

    auto starts = Starts();
    ASSERT_EQ(starts.size(), c.runs.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i].name, c.runs[i].name) << "copy " << i;
      EXPECT_EQ(starts[i].operation, c.runs[i].operation) << "copy " << i;
      EXPECT_EQ(starts[i].now, c.runs[i].now) << "copy " << i;
    }
    // Each run is queued at its next occurrence after the last copy, as a rebuild
    // then would queue it.
    EXPECT_EQ(by_due(Entries()), by_due(queued_by_rebuild(c.plans, c.runs.back().now)));
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    globals->sched_queue.Clear();
  }
}

TEST_F(SchedThreadTest, WeeklyAndMonthlyRunsAreQueuedAgain) {
  struct Case {
    const char* what;
    std::time_t now;
    SchedEntry run;
    int32_t next;
  } cases[] = {
      {"weekly Tuesday", utc(2007, 10, 30, 9, 0), {due(2007, 10, 30, 9, 0), 11, SCHED_WEEKLY, 3, at(9, 0), 1, 0},
       due(2007, 11, 6, 9, 0)},
      {"monthly 31 on 31 January", utc(2007, 1, 31, 23, 30),
       {due(2007, 1, 31, 23, 30), 11, SCHED_MONTHLY, 31, at(23, 30), 0, 0}, due(2007, 3, 31, 23, 30)},
      {"monthly 29 in February of a common year", utc(2007, 2, 28, 10, 0),
       {due(2007, 1, 29, 6, 0), 11, SCHED_MONTHLY, 29, at(6, 0), 0, 0}, due(2007, 3, 29, 6, 0)},
  };
  during_ = [](size_t) { StopScheduler(); };
  for (const auto& c : cases) {
    clock_.Set(c.now);
    started_.clear();
    Queue({c.run});
    control_.Start();
    WaitForStarts(1);
    control_.Stop();
    SchedEntry next = c.run;
    next.Due = c.next;
    EXPECT_EQ(Entries(), std::vector<SchedEntry>{next}) << c.what;
    EXPECT_EQ(read_file(sched_queue_path()), encode_sched_entry(next)) << c.what;
    ASSERT_EQ(globals->views.SchedQueueView.roots.size(), 1u) << c.what;
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    globals->sched_queue.Clear();
  }
}

TEST_F(SchedThreadTest, RunMissedDuringASuspendRunsOnceAndNextAtItsTime) {
  // The machine slept through three Mondays: the run is made once on waking, the
  // next one is next Monday's.
  clock_.Set(utc(2007, 10, 30, 9, 0));
  Queue({{due(2007, 10, 8, 8, 0), 11, SCHED_WEEKLY, 2, at(8, 0), 1, 0}});
  during_ = [](size_t n) {
    if (n == 2) StopScheduler();
  };
  control_.Start();
  WaitForStarts(2);
  auto starts = Starts();
  EXPECT_EQ(starts[0].now, due(2007, 10, 30, 9, 0));
  EXPECT_EQ(starts[1].now, due(2007, 11, 5, 8, 0));
}

TEST_F(SchedThreadTest, ClockSetBackWhileADueRunWaitsRunsItOnceAndKeepsNextWeek) {
  // Due at 08:00 and waiting behind another job when the clock is set back to
  // 07:00: made once, and queued again next Tuesday, not at 08:00 today nor lost.
  globals->CS_OP.Acquire();
  const SchedEntry run{due(2007, 10, 30, 8, 0), 22, SCHED_WEEKLY, 3, at(8, 0), 0, 0};
  Queue({run});
  during_ = [](size_t) { StopScheduler(); };
  control_.Start();
  WaitUntil([&] { return !Countdowns().empty(); });  // the run is made: waiting for CS_OP
  clock_.Set(utc(2007, 10, 30, 7, 0));
  globals->CS_OP.Release();
  WaitForStarts(1);
  control_.Stop();
  SchedEntry next = run;
  next.Due = due(2007, 11, 6, 8, 0);
  EXPECT_EQ(Entries(), std::vector<SchedEntry>{next});
}

TEST_F(SchedThreadTest, ShutDownAfterTheRunWhenAskedByTheEntryOrTheMenu) {
  struct Case {
    uint8_t entry;
    bool menu;
    bool shut_down;
    uint8_t other_due = 0;  // another run of the definition, due as well, asks for it
  } cases[] = {{1, false, true}, {0, true, true}, {1, true, true}, {0, false, false}, {0, false, true, 1}};
  during_ = [](size_t) { StopScheduler(); };
  for (const auto& c : cases) {
    rec.Clear();
    shutdown_.calls.clear();
    shutdown_.messages.clear();
    started_.clear();
    globals->views.Apagaralterminarlacopia1.checked = c.menu;
    Queue({{now_time_t() - 1, 11, SCHED_ONCE, 0, 0.0, 1, c.entry}});
    if (c.other_due) Queue({{now_time_t() - 1, 11, SCHED_ONCE, 0, 0.0, 0, 1}});
    control_.Start();
    WaitForStarts(1);
    control_.Stop();
    std::vector<std::string> maroon;
    for (const auto& call : rec.Calls("status"))
      if (call.colour == clMaroon) maroon.push_back(call.text);
    if (c.shut_down) {
      EXPECT_EQ(maroon, (std::vector<std::string>{"", "<<< APAGANDO EQUIPO >>>", ""})) << int(c.entry) << c.menu;
      EXPECT_EQ(shutdown_.calls, std::vector<std::string>{"shutdown"});
      EXPECT_EQ(shutdown_.messages,
                std::vector<std::string>{"Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo."});
    } else {
      EXPECT_TRUE(maroon.empty());
      EXPECT_TRUE(shutdown_.calls.empty());
    }
    EXPECT_FALSE(globals->views.Apagaralterminarlacopia1.checked);
  }
}

TEST_F(SchedThreadTest, ADueRunWaitingBehindAnotherJobOutlastsARebuildAndRunsAfterIt) {
  // Another operation (a registration) holds CS_OP and rebuilds the queue while a
  // run is due: the scheduler gives its wait up, the rebuild goes through without a
  // deadlock, and the run is still owed once the operation ends.
  globals->CS_OP.Acquire();
  Queue({{now_time_t() - 1, 11, SCHED_ONCE, 0, 0.0, 1, 0}});
  control_.Start();
  WaitUntil([&] { return !Countdowns().empty(); });  // the run is made: waiting for CS_OP
  ScheduleRecord alfa;
  alfa.DayEnabled[4] = 1;  // Thursday
  alfa.DayTime[4] = at(7, 0);
  write_file(Path("etc/bdef/Alfa.sched"), encode_schedule(alfa));

  globals->current_bdef->RebuildScheduleQueue();

  EXPECT_TRUE(Starts().empty());
  EXPECT_TRUE(rec.Lines(clRed).empty());
  EXPECT_EQ(Entries().size(), 2u) << "the owed run and Thursday's";
  {
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    EXPECT_NE(job_slots().Get<TSchedThread>(), nullptr);  // a new scheduler for the new queue
  }
  globals->CS_OP.Release();
  WaitForStarts(1);
  EXPECT_EQ(Starts()[0].name, "Alfa");
  EXPECT_LT(Starts()[0].now, due(2007, 11, 1, 7, 0)) << "the owed run, not Thursday's";
}

TEST_F(SchedThreadTest, ADueRunWaitingWhenTheProgramEndsIsListedAsMissedAtTheNextStart) {
  globals->CS_OP.Acquire();
  Queue({{now_time_t() - 1, 22, SCHED_ONCE, 0, 0.0, 0, 0}});
  {
    std::lock_guard<std::recursive_mutex> lock(globals->CS_SCHED);
    ASSERT_EQ(globals->sched_queue.Save(sched_queue_path()), 0);  // as the rebuild that queued it left it
  }
  control_.Start();
  WaitUntil([&] { return !Countdowns().empty(); });  // waiting for CS_OP
  control_.Stop();                                   // the program ends
  globals->CS_OP.Release();
  EXPECT_TRUE(Starts().empty());

  load_missed_events(now_time_t(), [](uint32_t id) { return id == 22 ? std::string("Beta") : std::string(); });
  EXPECT_TRUE(globals->missed_runs_pending);
  EXPECT_EQ(globals->missed_runs.size(), 1u);
}

TEST_F(SchedThreadTest, StopEndsASleepAtOnce) {
  // On the system clock the thread sleeps five minutes; a stop that did not wake it
  // would keep Stop waiting that long.
  set_program_clock(nullptr);
  Queue({{now_time_t() + 3600, 22, SCHED_ONCE, 0, 0.0, 0, 0}});
  control_.Start();
  WaitUntil([&] { return !Countdowns().empty(); });
  control_.Stop();
  set_program_clock(&clock_);
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(SchedThreadTest, RunThatCannotStartIsReported) {
  starter_.Launchers().backup = nullptr;
  Queue({{now_time_t() - 1, 11, SCHED_ONCE, 0, 0.0, 1, 1}});
  control_.Start();
  WaitUntil([&] { return !rec.Lines(clRed).empty(); });
  control_.Stop();
  EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{"ERROR: No se pudo iniciar la copia planificada."});
  EXPECT_TRUE(shutdown_.calls.empty());
  EXPECT_FALSE(globals->CS_OP.Taken());
}

}  // namespace
}  // namespace brisko::test
