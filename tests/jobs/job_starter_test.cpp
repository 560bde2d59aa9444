// The job starter: the operation lock and the controls around every start, the
// copies a job is handed, and Cancel under CS_THREADS.
#include "jobs/job_starter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bdef.h"
#include "jobs/backup_thread.h"
#include "jobs/cfg_backup_thread.h"
#include "jobs/delete_thread.h"
#include "jobs/job_slots.h"
#include "jobs/restore_thread.h"
#include "jobs/send_mail_thread.h"
#include "platform/little_endian.h"
#include "protocol/comm_thread.h"
#include "protocol/session_state.h"
#include "support/fake_job_starter.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Builds one record of the definition list: the name, a newline, then the id and the maximum
// through u32le. The third field is what reaches a started job's snapshot as MaxFullCopies, so
// list_record("Alfa", 10, 2) yields Alfa with DefId 10 and MaxFullCopies 2.
std::string list_record(const std::string& name, uint32_t id, uint32_t max) { return name + "\n" + u32le(id) + u32le(max); }


// Each test starts from a program folder that already has etc/bdef, where the definition list and
// each definition's files are written.
class JobStarterTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // etc is made before etc/bdef because mkdir does not create missing parents.
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
  }
  // Two definitions, Alfa (id 10, with a history) and Beta (id 20, none), Alfa current.
  void MakeDefinitions() {
    // Alfa gets id 10 with at most 2 full copies, and Beta gets id 20 with at most 6.
    write_file(Path("etc/bdef/bdef"), list_record("Alfa", 10, 2) + list_record("Beta", 20, 6));
    // Forty bytes of history count as a history here, as the with.backups case below shows. Beta
    // has no .backups file, which is why a scheduled Beta backup turns into JOB_FULL.
    write_file(Path("etc/bdef/Alfa.backups"), std::string(40, '\1'));
    auto& v = globals->views;
    // LoadDefinitions(10) picks the record with id 10, so Alfa is current until a job selects
    // another.
    globals->current_bdef = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    globals->current_bdef->LoadDefinitions(10);
  }
  // Returns the value of each recorded "enable" call in order, where 0 switches the controls off
  // and 1 switches them on again.
  std::vector<int> Enables() {
    std::vector<int> out;
    for (const auto& c : rec.Calls("enable")) out.push_back(c.value);
    return out;
  }
};

// Each kind of start, and how to give it a launcher that answers `launch`.
struct Kind {
  // Used only in trace and failure messages.
  const char* name;
  // Puts the given function into this kind's launcher, adapting it to the launcher's signature so
  // that every kind can be driven by one bool-returning function.
  std::function<void(JobLaunchers&, std::function<bool()>)> install;
  // Calls the starter's matching Start method with a default job.
  std::function<bool(JobStarter&)> start;
};

// Launchers that take a job ignore it and return f(). The configuration backup, configuration
// restore and update check take no argument, so f is stored as it is.
std::vector<Kind> every_kind() {
  return {
      {"backup", [](JobLaunchers& l, auto f) { l.backup = [f](const BackupJob&) { return f(); }; },
       [](JobStarter& s) { return s.StartBackup({}); }},
      {"schedule sync", [](JobLaunchers& l, auto f) { l.schedule_sync = [f](const ScheduleSyncJob&) { return f(); }; },
       [](JobStarter& s) { return s.StartScheduleSync({}); }},
      {"restore", [](JobLaunchers& l, auto f) { l.restore = [f](const RestoreJob&) { return f(); }; },
       [](JobStarter& s) { return s.StartRestore({}); }},
      {"deletion", [](JobLaunchers& l, auto f) { l.deletion = [f](const DeleteJob&) { return f(); }; },
       [](JobStarter& s) { return s.StartDeletion({}); }},
      {"configuration backup", [](JobLaunchers& l, auto f) { l.config_backup = f; },
       [](JobStarter& s) { return s.StartConfigBackup(); }},
      {"configuration restore", [](JobLaunchers& l, auto f) { l.config_restore = f; },
       [](JobStarter& s) { return s.StartConfigRestore(); }},
      {"update check", [](JobLaunchers& l, auto f) { l.update_check = f; },
       [](JobStarter& s) { return s.StartUpdateCheck(); }},
      {"support mail", [](JobLaunchers& l, auto f) { l.support_mail = [f](const SupportMail&) { return f(); }; },
       [](JobStarter& s) { return s.StartSupportMail({}); }},
  };
}

TEST_F(JobStarterTest, AFailedStartGivesBackTheLockAndTheControls) {
  // None leaves the launcher empty, Fails makes it return false, and Starts makes it return true.
  enum Launcher { None, Fails, Starts };
  for (const Kind& kind : every_kind()) {
    for (Launcher launcher : {None, Fails, Starts}) {
      SCOPED_TRACE(std::string(kind.name) + " launcher " + std::to_string(launcher));
      rec.Clear();
      WorkerJobStarter starter;
      // Both values are captured inside the launcher, so they show the state at the moment of
      // launch and not after the start returns.
      bool lock_held_at_launch = false;
      std::vector<int> enables_at_launch;
      if (launcher != None)
        kind.install(starter.Launchers(), [&, launcher] {
          lock_held_at_launch = g().CS_OP.Taken();
          enables_at_launch = Enables();
          return launcher == Starts;
        });

      // A start reports success only when a launcher exists and returns true.
      EXPECT_EQ(kind.start(starter), launcher == Starts);
      if (launcher != None) {
        EXPECT_TRUE(lock_held_at_launch);
        EXPECT_EQ(enables_at_launch, std::vector<int>{0}) << "the worker starts with the controls off";
      }
      if (launcher == Starts) {
        // No real worker runs here, so the test releases CS_OP itself. Otherwise the next kind
        // would begin with the lock still taken.
        EXPECT_TRUE(g().CS_OP.Taken()) << "the worker holds the lock until its job ends";
        EXPECT_EQ(Enables(), std::vector<int>{0});
        g().CS_OP.Release();
      } else {
        // Both a missing launcher and a failing one must release CS_OP and switch the controls
        // back on, giving the sequence 0 then 1.
        EXPECT_FALSE(g().CS_OP.Taken()) << "nothing else may wait for an operation that never ran";
        EXPECT_EQ(Enables(), (std::vector<int>{0, 1}));
      }
    }
  }
}

TEST_F(JobStarterTest, WithoutAStarterEveryStartRefusesAndTakesNothing) {
  for (const Kind& kind : every_kind()) {
    // Without a service starter, job_starter() refuses every kind without touching the lock or the
    // controls.
    EXPECT_FALSE(kind.start(job_starter())) << kind.name;
    EXPECT_FALSE(g().CS_OP.Taken()) << kind.name;
  }
  EXPECT_TRUE(rec.Calls("enable").empty());
  FakeJobStarter fake;
  services().starter = &fake;
  // Once a starter is installed in services(), job_starter() forwards to it; the fake records the
  // call as "update".
  EXPECT_TRUE(job_starter().StartUpdateCheck());
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"update"});
}

TEST_F(JobStarterTest, AStartedJobKeepsTheDefinitionItStartedOn) {
  MakeDefinitions();
  WorkerJobStarter starter;
  std::vector<BackupJob> started;
  std::vector<DeleteJob> deletions;
  starter.Launchers().backup = [&](const BackupJob& job) {
    started.push_back(job);
    // Releases CS_OP as the worker does at its end, so the next start in this test finds the lock
    // free.
    g().CS_OP.Release();  // what the worker does at its end
    return true;
  };
  starter.Launchers().deletion = [&](const DeleteJob& job) {
    deletions.push_back(job);
    g().CS_OP.Release();
    return true;
  };

  BackupJob from_window;
  from_window.Operation = JOB_INCREMENTAL;
  ASSERT_TRUE(starter.StartBackup(from_window));
  ASSERT_TRUE(starter.StartDeletion({}));

  // A scheduled run switches the current definition to Beta for its own backup.
  BackupJob scheduled;
  scheduled.Operation = JOB_INCREMENTAL;
  scheduled.SelectDefinition = true;
  scheduled.SelectDefId = 20;
  scheduled.FullWithoutHistory = true;
  // Told once the lock is held and Beta chosen, before its worker starts.
  std::vector<std::string> told;
  // Records the lock state, the current definition and the number of launches so far. The expected
  // "locked, Beta, workers started: 1" means it runs after the lock is taken and Beta is selected,
  // but before the second launcher call.
  scheduled.Started = [&] {
    told.push_back(std::string(g().CS_OP.Taken() ? "locked" : "unlocked") + ", " + globals->current_bdef->CurrentName +
                   ", workers started: " + std::to_string(started.size()));
  };
  ASSERT_TRUE(starter.StartBackup(scheduled));
  ASSERT_EQ(globals->current_bdef->CurrentName, "Beta");
  EXPECT_EQ(told, std::vector<std::string>{"locked, Beta, workers started: 1"});

  ASSERT_EQ(started.size(), 2u);
  // The first backup's snapshot still says Alfa even though the scheduled run has since made Beta
  // current.
  const DefinitionSnapshot& first = started[0].Definition;
  EXPECT_EQ(first.Name, "Alfa");
  EXPECT_EQ(first.DefId, 10u);
  EXPECT_EQ(first.MaxFullCopies, 2u);
  EXPECT_EQ(first.BackupsPath, Path("etc/bdef/Alfa.backups"));
  EXPECT_EQ(first.PosPath, Path("etc/bdef/Alfa.pos"));
  EXPECT_EQ(started[0].Operation, JOB_INCREMENTAL);
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].Definition.Name, "Alfa");

  const DefinitionSnapshot& second = started[1].Definition;
  EXPECT_EQ(second.Name, "Beta");
  EXPECT_EQ(second.DefId, 20u);
  EXPECT_EQ(second.MaxFullCopies, 6u);
  // Beta has no history and FullWithoutHistory is set, so the operation becomes JOB_FULL while
  // NewCopyOperation keeps the incremental that was asked for.
  EXPECT_EQ(started[1].Operation, JOB_FULL) << "Beta has no history yet";
  EXPECT_EQ(started[1].NewCopyOperation, JOB_INCREMENTAL) << "the copy asked for";
}

TEST_F(JobStarterTest, ADefinitionDeletedBeforeTheLockIsNotReplacedByAnother) {
  MakeDefinitions();
  WorkerJobStarter starter;
  std::vector<BackupJob> started;
  starter.Launchers().backup = [&](const BackupJob& job) {
    started.push_back(job);
    g().CS_OP.Release();
    return true;
  };
  // Beta was asked for, then deleted while another operation held the lock.
  write_file(Path("etc/bdef/bdef"), list_record("Alfa", 10, 2));
  BackupJob job;
  job.SelectDefinition = true;
  job.SelectDefId = 20;
  bool told = false;
  job.Started = [&] { told = true; };
  EXPECT_FALSE(starter.StartBackup(job));
  EXPECT_FALSE(told);
  // The streamed message is evaluated only when the expectation fails, that is, when started is
  // non-empty, so started[0] is never read on an empty vector.
  EXPECT_TRUE(started.empty()) << "backed up " << started[0].Definition.Name << " in place of Beta";
  EXPECT_FALSE(globals->CS_OP.Taken());
  // A refused start still switches the controls off and then on again.
  EXPECT_EQ(Enables(), (std::vector<int>{0, 1}));
}

TEST_F(JobStarterTest, SchedulerAndListenerRulesForTheOperation) {
  write_file(Path("with.backups"), std::string(40, '\1'));
  write_file(Path("with.pos"), std::string(40, '\1'));
  write_file(Path("empty.backups"), "");
  // Thirteen bytes is less than one whole record, so this history cannot be read.
  write_file(Path("cut.backups"), std::string(13, '\1'));
  struct Case {
    const char* what;
    uint32_t asked;
    bool full_without_history, continue_when_resumable;
    const char* history;
    const char* pos;
    uint32_t want;
  } cases[] = {
      {"window: as asked", JOB_INCREMENTAL, false, false, "empty.backups", "with.pos", JOB_INCREMENTAL},
      {"scheduler: history", JOB_INCREMENTAL, true, false, "with.backups", "with.pos", JOB_INCREMENTAL},
      {"scheduler: empty history", JOB_INCREMENTAL, true, false, "empty.backups", "none.pos", JOB_FULL},
      {"scheduler: history that cannot be examined", JOB_INCREMENTAL, true, false, "none.backups", "none.pos",
       JOB_FULL},
      {"scheduler: history of a record cut short", JOB_INCREMENTAL, true, false, "cut.backups", "none.pos", JOB_FULL},
      {"listener: history and resume file", JOB_INCREMENTAL, true, true, "with.backups", "with.pos", JOB_CONTINUE},
      {"listener: full with history and resume file", JOB_FULL, true, true, "with.backups", "with.pos", JOB_CONTINUE},
      {"listener: history, no resume file", JOB_INCREMENTAL, true, true, "with.backups", "none.pos",
       JOB_INCREMENTAL},
      {"listener: resume file without history", JOB_INCREMENTAL, true, true, "empty.backups", "with.pos", JOB_FULL},
  };
  // Each case sets only the operation, the two flags and the two paths. resolve_backup_operation
  // decides from these and from whether the files exist and are whole.
  for (const auto& c : cases) {
    BackupJob job;
    job.Operation = c.asked;
    job.FullWithoutHistory = c.full_without_history;
    job.ContinueWhenResumable = c.continue_when_resumable;
    DefinitionSnapshot def;
    def.BackupsPath = Path(c.history);
    // For example, the listener case with with.backups and with.pos turns an asked JOB_FULL into
    // JOB_CONTINUE. With empty.backups and the same resume file, the result is JOB_FULL instead.
    def.PosPath = Path(c.pos);
    EXPECT_EQ(resolve_backup_operation(job, def), c.want) << c.what;
  }
}

// The slots are read in the order backup, restore, deletion, and the first one that is set is
// chosen. A chosen worker whose running flag is off is not terminated, but the exchange still is.
// When no slot is set, nothing is terminated.
TEST_F(JobStarterTest, CancelAsksTheFirstSetWorkerAndTheExchange) {
  struct Case {
    const char* what;
    bool backup_set, backup_running, restore_set, restore_running, delete_set, delete_running;
    bool want_backup, want_restore, want_delete, want_exchange;
  } cases[] = {
      {"a running backup", true, true, false, false, false, false, true, false, false, true},
      {"the backup slot is chosen first", true, true, true, true, false, false, true, false, false, true},
      {"a chosen worker that no longer runs", true, false, true, true, false, false, false, false, false, true},
      {"a running deletion", false, false, false, false, true, true, false, false, true, true},
      {"nothing running", false, false, false, false, false, false, false, false, false, false},
  };
  WorkerJobStarter starter;
  for (const auto& c : cases) {
    TBackupThread backup;
    TRestoreThread restore{RestoreJob{}};
    TDeleteThread deletion{DeleteJob{}};
    auto exchange = std::make_unique<TCommThread>(g(), session());
    JobSlots& s = job_slots();
    s.Set<TBackupThread>(c.backup_set ? &backup : nullptr);
    s.SetRunning<TBackupThread>(c.backup_running);
    s.Set<TRestoreThread>(c.restore_set ? &restore : nullptr);
    s.SetRunning<TRestoreThread>(c.restore_running);
    s.Set<TDeleteThread>(c.delete_set ? &deletion : nullptr);
    s.SetRunning<TDeleteThread>(c.delete_running);
    // Every case has a running exchange, so want_exchange shows whether Cancel reached it at all.
    session().exchange.Hold(exchange.get());
    session().exchange.SetRunning(true);

    // CheckCancel looks only at whether a slot is set and not at the running flag: the third case
    // reports JobRunning although its backup is not running.
    EXPECT_EQ(starter.CheckCancel(),
              c.backup_set || c.restore_set || c.delete_set ? CancelCheck::JobRunning : CancelCheck::NothingRunning)
        << c.what;
    starter.CancelRunning();
    EXPECT_EQ(backup.Terminated(), c.want_backup) << c.what;
    EXPECT_EQ(restore.Terminated(), c.want_restore) << c.what;
    EXPECT_EQ(deletion.Terminated(), c.want_delete) << c.what;
    EXPECT_EQ(exchange->Terminated(), c.want_exchange) << c.what;
    // Clears the slots before the loop's local workers are destroyed, so no slot points at a dead
    // object in the next case.
    s.Set<TBackupThread>(nullptr);
    s.Set<TRestoreThread>(nullptr);
    s.Set<TDeleteThread>(nullptr);
    session().exchange.Hold(nullptr);
    session().exchange.SetRunning(false);
  }

  // The configuration backup and the mail refuse a cancel, even inside a backup.
  TBackupThread backup;
  TCfgBackupThread cfg(false);
  TSendMailThread mail;
  job_slots().Set(&backup);
  job_slots().Set(&cfg);
  // A set configuration backup slot takes precedence over the set backup slot.
  EXPECT_EQ(starter.CheckCancel(), CancelCheck::ConfigBackupRunning);
  job_slots().Set<TCfgBackupThread>(nullptr);
  job_slots().Set(&mail);
  EXPECT_EQ(starter.CheckCancel(), CancelCheck::MailRunning);
  job_slots().Set<TSendMailThread>(nullptr);
  job_slots().Set<TBackupThread>(nullptr);
}

// Holds CS_THREADS while the worker's flag and slot are cleared. A Cancel that respects the lock
// waits, then finds the slot empty and terminates nothing.
TEST_F(JobStarterTest, CancelNeverReachesAWorkerThatEndedUnderTheLock) {
  TBackupThread ending;
  JobSlots& s = job_slots();
  s.Set(&ending);
  s.SetRunning<TBackupThread>(true);
  WorkerJobStarter starter;
  std::thread cancel;
  {
    // The worker ends the way every worker does: flag and slot cleared under CS_THREADS.
    std::lock_guard<std::recursive_mutex> lock(g().CS_THREADS);
    cancel = std::thread([&] { starter.CancelRunning(); });
    // The 50 ms sleep gives the cancel thread time to block on CS_THREADS before the slot is
    // cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let Cancel reach the lock
    s.SetRunning<TBackupThread>(false);
    s.Set<TBackupThread>(nullptr);
  }
  cancel.join();
  EXPECT_FALSE(ending.Terminated()) << "Cancel read the slot without CS_THREADS";
}

// The program's starter is made with these: a job whose worker exists and has no
// launcher here could never be started from the window.
TEST(ProgramJobLaunchers, EveryWorkerThatExistsHasItsLauncher) {
  // Each member is a std::function, so EXPECT_TRUE checks that it holds a target.
  const JobLaunchers l = program_job_launchers();
  EXPECT_TRUE(l.backup);
  EXPECT_TRUE(l.schedule_sync);
  EXPECT_TRUE(l.restore);
  EXPECT_TRUE(l.deletion);
  EXPECT_TRUE(l.config_backup);
  EXPECT_TRUE(l.config_restore);
  EXPECT_TRUE(l.update_check);
  EXPECT_TRUE(l.support_mail);
}

}  // namespace
}  // namespace brisko::test
