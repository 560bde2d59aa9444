// The window's job commands: their preconditions in order with their boxes, what
// they hand the job starter, the cancel question and its refusals, and a worker
// that ends while the cancel question is open.
#include "support/fixture.h"
// clang-format off
#include "ui/main_window.h"
#include "ui/scheduler_page.h"
#include "ui/support_page.h"
// clang-format on

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/job_requests.h"
#include "jobs/backup_thread.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/restore_thread.h"
#include "support/fake_job_starter.h"
#include "support/fake_shutdown.h"
#include "support/qt_environment.h"
#include "ui/job_commands.h"
#include "ui/qt_window_services.h"

BRISKO_QT_TEST_APPLICATION("test_job_commands");

namespace brisko::test {
namespace {

// Creates the etc, etc/bdef and data folders, makes a definition current in globals and installs
// the fake starter and shut-down guard; TearDown undoes them in reverse order, so no global keeps
// pointers into the finished fixture.
class JobCommands : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    install_ui_dispatcher();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("data").c_str(), 0755);
    auto& v = globals->views;
    def_ = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    globals->current_bdef = def_.get();
    services().starter = &fake_;
    shutdown_guard_.emplace();
  }
  void TearDown() override {
    shutdown_guard_.reset();
    services().starter = nullptr;
    globals->current_bdef = nullptr;
    ProgramFolderTest::TearDown();
  }
  std::vector<std::string> Boxes() { return rec.Boxes(); }

  FakeJobStarter fake_;
  std::unique_ptr<TBRDef> def_;
  std::optional<FakeShutdownGuard> shutdown_guard_;
  // Valid only between SetUp and TearDown, while the guard is held.
  FakeShutdown& Shutdown() { return shutdown_guard_->fake; }
};

// The refusals come in order: no definition, an empty definition, then a history file that is
// missing, empty or cut inside its first record.
TEST_F(JobCommands, BackupPreconditionsInOrder) {
  EXPECT_FALSE(backup_command(JOB_FULL));
  ASSERT_TRUE(def_->Create("Docs", 0, 3));
  EXPECT_FALSE(backup_command(JOB_INCREMENTAL));
  write_file(Path("data/a"), "a");
  ASSERT_TRUE(def_->AppendItem(9, Path("data/a"), Path("data/a")));
  // The item is appended before Select, so the definition is no longer empty when the history
  // checks run.
  def_->Select();
  // The history file is missing, empty, then cut inside its first record: no full
  // copy each time.
  ::unlink(def_->BackupsPath.c_str());
  EXPECT_FALSE(backup_command(JOB_INCREMENTAL));
  write_file(def_->BackupsPath, "");
  EXPECT_FALSE(backup_command(JOB_INCREMENTAL));
  write_file(def_->BackupsPath, std::string(13, '\1'));  // a record cut short
  EXPECT_FALSE(backup_command(JOB_INCREMENTAL));
  const std::string no_full =
      "No existen backups completos de la definición 'Docs'.\nAntes de poder hacer un backup incremental tiene que "
      "hacer un backup completo.\n";
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"No existen definiciones de copia de seguridad.\n",
                                               "La definición de copia de seguridad 'Docs' está vacía.\n", no_full,
                                               no_full, no_full}));
  // No refused command reaches the starter.
  EXPECT_TRUE(fake_.backups.empty());

  EXPECT_TRUE(backup_command(JOB_FULL));
  // Forty zero bytes are accepted as a history with a full copy, so the incremental copy now
  // starts.
  write_file(def_->BackupsPath, std::string(40, '\0'));
  EXPECT_TRUE(backup_command(JOB_INCREMENTAL));
  ASSERT_EQ(fake_.backups.size(), 2u);
  EXPECT_EQ(fake_.backups[0].Operation, JOB_FULL);
  EXPECT_EQ(fake_.backups[1].Operation, JOB_INCREMENTAL);
  EXPECT_EQ(rec.Calls("show").size(), 2u) << "the status page once each job has started";
}

// Every case first calls off a pending shut-down; a configuration backup or a mail gives its box
// without a question, and only a running job asks, with Stop alone cancelling it.
TEST_F(JobCommands, CancelRefusesDuringConfigurationBackupAndMailAndAsksForAJob) {
  struct Case {
    CancelCheck found;
    std::vector<CancelAnswer> answers;
    const char* box;
    bool asked;
    bool cancelled;
  } cases[] = {
      {CancelCheck::NothingRunning, {}, nullptr, false, false},
      {CancelCheck::ConfigBackupRunning, {},
       "ATENCION: Se está llevando a cabo una copia de seguridad\r\nde la configuración de su programa.\r\n\r\nPor "
       "favor, espere.\n",
       false, false},
      {CancelCheck::MailRunning, {},
       "ATENCION: Se está enviando información\r\npor correo electrónico.\r\n\r\nPor favor, espere.\n", false, false},
      {CancelCheck::JobRunning, {CancelAnswer::GoOn}, nullptr, true, false},
      {CancelCheck::JobRunning, {CancelAnswer::Stop}, nullptr, true, true},
  };
  for (const Case& c : cases) {
    // The recorder and shut-down calls are cleared for each case, and each case gets its own fake
    // starter.
    rec.Clear();
    Shutdown().calls.clear();
    FakeJobStarter fake;
    fake.cancel_check = c.found;
    services().starter = &fake;
    for (CancelAnswer a : c.answers) rec.QueueCancel(a);
    cancel_command();
    // Cast only so the failure messages name the case.
    const int found = static_cast<int>(c.found);
    EXPECT_EQ(Shutdown().calls, std::vector<std::string>{"abort"}) << found << ": a shut-down is called off first";
    EXPECT_EQ(Boxes(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << found;
    EXPECT_EQ(rec.Calls("cancel").size(), c.asked ? 1u : 0u) << found;
    EXPECT_EQ(rec.Calls("show").size(), c.asked ? 1u : 0u) << found;
    EXPECT_EQ(fake.Calls(), c.cancelled ? std::vector<std::string>{"cancel"} : std::vector<std::string>{}) << found;
  }
}

// The worker that ends during the question is gone from its slot by the answer:
// nothing is stopped, and a restore started meanwhile is the one asked to stop.
class EndingDuringQuestion : public Recorder {
 public:
  // Records the question, runs during to change the slots while it is open, and always answers
  // Stop.
  CancelAnswer AskCancelTask() override {
    Recorder::AskCancelTask();
    if (during) during();
    return CancelAnswer::Stop;
  }
  std::function<void()> during;
};

// Real job slots behind a starter with no launchers: the first round empties the backup slot
// during the question, so nothing is stopped; the second puts a restore in, and that is the one
// stopped, which shows the slot is read after the answer.
TEST_F(JobCommands, CancelPicksItsWorkerAfterTheAnswer) {
  WorkerJobStarter starter{JobLaunchers{}};
  services().starter = &starter;
  EndingDuringQuestion window;
  services().ws = &window;
  // Workers that are never resumed: Cancel only ever asks them to stop.
  TBackupThread backup;
  TRestoreThread restore{RestoreJob{}};
  JobSlots& s = job_slots();
  s.Set(&backup);
  s.SetRunning<TBackupThread>(true);
  window.during = [&] {
    s.SetRunning<TBackupThread>(false);
    s.Set<TBackupThread>(nullptr);
  };
  cancel_command();
  EXPECT_EQ(window.Calls("cancel").size(), 1u);
  EXPECT_FALSE(backup.Terminated()) << "a worker that has gone is not touched";

  s.Set(&backup);
  s.SetRunning<TBackupThread>(true);
  window.during = [&] {
    s.SetRunning<TBackupThread>(false);
    s.Set<TBackupThread>(nullptr);
    s.Set(&restore);
    s.SetRunning<TRestoreThread>(true);
  };
  cancel_command();
  EXPECT_FALSE(backup.Terminated());
  EXPECT_TRUE(restore.Terminated());
  // The restore slot is emptied so later tests start from free slots, and the recorder is put back
  // as window services.
  s.Set<TRestoreThread>(nullptr);
  s.SetRunning<TRestoreThread>(false);
  services().ws = &rec;
}

// A command started while another operation holds CS_OP (a scheduled run that has
// not switched the controls off yet) waits with the window served and its commands
// off; a second command meanwhile is refused; the first starts once the lock is free.
TEST_F(JobCommands, AStartWaitingForTheOperationLockKeepsTheWindowServed) {
  MainWindow form;
  QtWindowServices ws(form, true);
  services().ws = &ws;
  int launched = 0;
  JobLaunchers launchers;
  // Counts launches and reports success, so the test can check exactly one start.
  launchers.config_backup = [&] { return ++launched > 0; };
  WorkerJobStarter starter(launchers);
  // The test holds the lock itself, so the first StartConfigBackup has to wait.
  ASSERT_TRUE(globals->CS_OP.TryAcquire());

  std::mutex m;
  std::condition_variable cv;
  bool served = false;
  bool off_while_waiting = false;
  bool second_start = true;
  // This timer fires only if events are served while the start waits: it checks that the commands
  // are off, tries a second start that must be refused, then frees the lock under the mutex and
  // wakes the holder.
  QTimer::singleShot(0, &form, [&] {
    off_while_waiting = !form.ToolButton15->isEnabled() && !form.Scheduler().BitBtn4->isEnabled();
    second_start = starter.StartConfigBackup();
    std::lock_guard<std::mutex> l(m);
    served = true;
    globals->CS_OP.Release();
    cv.notify_all();
  });
  // A window that is not served would wait for ever: the holder lets go after a
  // while, so that the test ends and reports it.
  std::thread holder([&] {
    std::unique_lock<std::mutex> l(m);
    // If the window were never served, the lock is freed after 20 seconds so the test ends and
    // reports it.
    if (!cv.wait_for(l, std::chrono::seconds(20), [&] { return served; })) globals->CS_OP.Release();
  });
  // Returns only once the lock is free, and then launches.
  const bool started = starter.StartConfigBackup();
  holder.join();

  EXPECT_TRUE(served) << "the window's events were served during the wait";
  EXPECT_TRUE(off_while_waiting);
  EXPECT_FALSE(second_start);
  EXPECT_TRUE(started);
  EXPECT_EQ(launched, 1);
  // A started job keeps the lock for its worker, so the test frees it.
  EXPECT_TRUE(globals->CS_OP.Taken()) << "held for the worker";
  globals->CS_OP.Release();
  services().ws = &rec;
}

// Each command hands the starter one call and shows the status page; when the starter refuses,
// nothing is shown.
TEST_F(JobCommands, ConfigurationAndUpdateShowTheStatusPageOnceStarted) {
  EXPECT_TRUE(config_backup_command());
  EXPECT_TRUE(config_restore_command());
  EXPECT_TRUE(update_check_command());
  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"cfg-backup", "cfg-restore", "update"}));
  EXPECT_EQ(rec.Calls("show").size(), 3u);
  fake_.accept = false;
  rec.Clear();
  EXPECT_FALSE(config_backup_command());
  EXPECT_TRUE(rec.Calls("show").empty());
}

// Checks run in order: subject present, subject without line breaks (CRLF or a lone LF), body
// present, sender present, sender with an @, then its domain; a line break after the @ fails the
// domain check and one before it the address check.
TEST_F(JobCommands, SupportMailChecksInOrder) {
  const char* no_subject = "Por favor, especifique el asunto de su mensaje.\n";
  const char* broken_subject = "El asunto del mensaje no puede contener saltos de línea.\n";
  const char* no_body = "Por favor, indique cual es su consulta.\n";
  const char* no_sender =
      "Por favor, indique el remitente del mensaje.\r\nEs necesario para que nuestro equipo de soporte pueda "
      "responderle.\n";
  const char* bad_sender = "El correo electrónico del remitente no es válido.\n";
  const char* bad_domain = "El correo electrónico del remitente no es válido (dominio incorrecto).\n";
  struct Case {
    const char* subject;
    const char* from;
    const char* body;
    const char* box;
  } cases[] = {
      {"", "", "", no_subject},
      {"Hola\r\nBcc: otro@example.com", "yo@example.com", "texto", broken_subject},
      {"Hola\nmas", "yo@example.com", "texto", broken_subject},
      {"Hola", "", "", no_body},
      {"Hola", "", "texto", no_sender},
      {"Hola", "sin-arroba.example.com", "texto", bad_sender},
      {"Hola", "yo@", "texto", bad_domain},
      {"Hola", "yo@example.com\r\nBcc: otro@example.com", "texto", bad_domain},
      {"Hola", "yo\n@example.com", "texto", bad_sender},
      {"Hola", "yo@example.com", "texto", nullptr},
  };
  for (const Case& c : cases) {
    rec.Clear();
    // Only the case with no box may add a mail, one at a time.
    const size_t before = fake_.mails.size();
    const bool started = support_mail_command(c.subject, c.from, c.body);
    EXPECT_EQ(started, c.box == nullptr) << c.subject << " / " << c.from;
    EXPECT_EQ(Boxes(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{})
        << c.subject << " / " << c.from;
    EXPECT_EQ(fake_.mails.size(), before + (started ? 1 : 0));
  }
  ASSERT_EQ(fake_.mails.size(), 1u);
  EXPECT_EQ(fake_.mails[0].Subject, "Hola");
  EXPECT_EQ(fake_.mails[0].From, "yo@example.com");
  EXPECT_EQ(fake_.mails[0].Body, "texto");
}

// From the page: the sender is its first 255 characters, and the worker keeps what
// was checked whatever the fields hold afterwards.
TEST_F(JobCommands, SupportPageHandsOverCopiesOfTheCheckedTexts) {
  MainWindow form;
  form.Support().MsgSubject->setText(QStringLiteral("Consulta"));
  form.Support().MsgBody->setPlainText(QStringLiteral("línea 1\nlínea 2"));
  // The edit's length is raised so all 303 characters are kept, leaving the page's own cut to 255
  // as the one tested.
  form.Support().MsgFrom->setMaxLength(1000);
  form.Support().MsgFrom->setText(QStringLiteral("yo@") + QString(300, QLatin1Char('a')));
  form.Support().BitBtn12->click();
  EXPECT_TRUE(fake_.mails.empty()) << "a domain cut at 255 characters is still checked, and too long";
  form.Support().MsgFrom->setText(QStringLiteral("yo@example.com"));
  form.Support().BitBtn12->click();
  // Clearing the fields after the click shows the mail keeps the texts as they were when checked.
  form.Support().MsgSubject->clear();
  form.Support().MsgBody->clear();
  ASSERT_EQ(fake_.mails.size(), 1u);
  EXPECT_EQ(fake_.mails[0].Subject, "Consulta");
  EXPECT_EQ(fake_.mails[0].Body, "línea 1\nlínea 2");
  EXPECT_EQ(fake_.mails[0].From, "yo@example.com");
}

}  // namespace
}  // namespace brisko::test
