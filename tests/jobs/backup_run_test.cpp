// Whole backup runs against the real server in this process, started the way the
// program starts them (the job starter, CS_OP, the monitor): full, incremental, a
// run cancelled half-way and its continuation, with the history, the resume file
// and the server's content checked after each; the quota exhausted at login; the
// shut-down after the copy; a configuration failure once the copy is closed; and
// files that cannot be read whole.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "codec/safe_file.h"
#include "core/definition_list.h"
#include "core/folders.h"
#include "jobs/backup_launch.h"
#include "jobs/backup_monitor.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "jobs/notification.h"
#include "server_fixture.h"
#include "support/cancelling_recorder.h"
#include "support/fake_shutdown.h"

namespace brisko::test {
namespace {

struct PosContent {
  BackupRecord record;
  BackupStats stats;
  std::string resume;
};

class BackupRunTest : public BackupServerTest {
 protected:
  void SetUp() override {
    BackupServerTest::SetUp();
    services().ws = &window;
    services().starter = &starter;
  }

  // As the toolbar: the history loaded, then the start through the job starter
  // (waiting here for the end, as the scheduler and the listener do).
  void RunBackup(uint32_t operation) {
    def_->LoadHistory();
    window.Clear();
    const uint64_t releases = g().CS_OP.Releases();
    BackupJob job;
    job.Operation = operation;
    job.WaitForEnd = true;
    ASSERT_TRUE(starter.StartBackup(job));
    EXPECT_FALSE(g().CS_OP.Taken());
    EXPECT_EQ(g().CS_OP.Releases(), releases + 1);
  }

  std::vector<BackupRecord> History() { return read_history(def_->BackupsPath).records; }
  bool PosExists() { return file_exists(def_->PosPath) != 0; }
  PosContent Pos() {
    const std::string raw = read_file(def_->PosPath);
    PosContent p;
    EXPECT_GE(raw.size(), 177u);
    if (raw.size() < 177) return p;
    auto* b = reinterpret_cast<const unsigned char*>(raw.data());
    p.record = decode_backup_record(b);
    p.stats = decode_backup_stats(b + 40);
    p.resume = raw.substr(176, raw.find('\0', 176) - 176);
    return p;
  }
  bool Shown(const std::string& text) { return window.StatusText().find(text) != std::string::npos; }
  std::string Name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%03d", i);
    return buf;
  }

  CancellingRecorder window;
  WorkerJobStarter starter{program_job_launchers()};
};

TEST_F(BackupRunTest, FullIncrementalThenACancelledRunContinued) {
  // 150 files: blocks of 64 names, so the cancel lands in the second block.
  constexpr int N = 150;
  std::vector<std::string> files;
  for (int i = 0; i < N; ++i) {
    Write(Name(i), pattern(3000 + i, i));
    files.push_back(Name(i));
  }
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));

  // Full.
  RunBackup(JOB_FULL);
  ASSERT_TRUE(Shown("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>")) << window.StatusText();
  EXPECT_TRUE(Shown("Tipo de copia: COMPLETA"));
  EXPECT_TRUE(window.Lines(clRed).empty()) << window.StatusText();
  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Type, 1);
  EXPECT_EQ(h[0].Interrupted, 0);
  EXPECT_NE(h[0].ChainId, 0u);
  EXPECT_NE(h[0].BackupId, 0u);
  EXPECT_FALSE(PosExists());
  ExpectStoredAsLocal(Stored(), files, {""});

  // Incremental after one change.
  Write(Name(10), "changed");
  RunBackup(JOB_INCREMENTAL);
  ASSERT_TRUE(Shown("COPIA DE SEGURIDAD INCREMENTAL CONCLUIDA >>>")) << window.StatusText();
  h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].Type, 2);
  EXPECT_EQ(h[1].Interrupted, 0);
  EXPECT_EQ(h[1].ChainId, h[0].ChainId);
  EXPECT_NE(h[1].BackupId, h[0].BackupId);
  EXPECT_FALSE(PosExists());
  ExpectStoredAsLocal(Stored(), files, {""});

  // Every file changes; the run is cancelled while f100 is being sent.
  std::map<std::string, std::string> before;
  for (int i = 0; i < N; ++i) before[Name(i)] = read_file(Data(Name(i)));
  for (int i = 0; i < N; ++i) Write(Name(i), pattern(2000 + i, 1000 + i));
  window.trigger = "Fichero: " + Data(Name(100)) + " ";
  RunBackup(JOB_INCREMENTAL);
  ASSERT_TRUE(window.fired);
  EXPECT_TRUE(Shown("¡¡¡ COPIA DE SEGURIDAD CANCELADA POR EL USUARIO !!!")) << window.StatusText();
  EXPECT_FALSE(Shown("REINTENTANDO"));
  EXPECT_FALSE(Shown("CONCLUIDA"));
  h = History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].Type, 2);
  EXPECT_EQ(h[2].Interrupted, 1);
  ASSERT_TRUE(PosExists());
  PosContent pos = Pos();
  EXPECT_EQ(pos.resume, Data(Name(99)));
  EXPECT_EQ(pos.record.BackupId, h[2].BackupId);
  EXPECT_EQ(pos.stats.Operation, JOB_INCREMENTAL);
  EXPECT_EQ(pos.stats.Files, 100u);
  // The server holds the new content up to f099 and the old one in the blocks the
  // run never reached. Bodies of f100's block that were already on the wire when
  // the cancel came may have been stored without their confirmation being read.
  auto stored = Stored(h[2].BackupId);
  EXPECT_TRUE(Content(stored[Data(Name(99))]) == read_file(Data(Name(99))));
  for (int i : {149}) {
    auto it = stored.find(Data(Name(i)));
    EXPECT_TRUE(it == stored.end() || Content(it->second) == before[Name(i)]) << i << ": new content stored";
  }

  // The program starts again (its traffic counters from zero) and continues.
  session().bytes_sent = 0;
  session().bytes_received = 0;
  window.trigger.clear();
  RunBackup(JOB_CONTINUE);
  ASSERT_TRUE(Shown("COPIA DE SEGURIDAD CONCLUIDA >>>")) << window.StatusText();
  EXPECT_TRUE(Shown("Continuando a partir de: " + Data(Name(99))));
  EXPECT_TRUE(Shown("Tipo de copia: Incremental")) << "the kind first started";
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(Shown("Fichero: " + Data(Name(i)) + " ")) << "sent again: " << i;
  EXPECT_TRUE(Shown("Fichero: " + Data(Name(100)) + " "));
  // The counters go on from the interrupted run; those the server stored without a
  // confirmation come back as already in the copy and count once.
  EXPECT_TRUE(Shown("Total de ficheros copiados: 150")) << window.StatusText();
  // Byte counts stay true across the restart: no wrapped-around figure.
  EXPECT_FALSE(Shown("GB")) << window.StatusText();
  h = History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[2].Interrupted, 0);
  EXPECT_FALSE(PosExists());
  ExpectStoredAsLocal(Stored(), files, {""});
}

TEST_F(BackupRunTest, TheSummaryIsMailedWithItsOwnText) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data("one"), Data("one")));
  g().cfg.MAILINGLIST_FILE = "etc\\mailing.txt";
  std::vector<std::pair<std::string, std::string>> mails;
  services().send_report_mail = [&mails](const std::string& subject, const std::string& report) {
    mails.emplace_back(subject, report);
  };
  // An empty list mails nothing.
  write_file(Path("etc/mailing.txt"), "");
  RunBackup(JOB_FULL);
  EXPECT_TRUE(mails.empty());

  write_file(Path("etc/mailing.txt"), "someone@example.com\n");
  RunBackup(JOB_INCREMENTAL);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].first, "Brisko KVT: Copia incremental concluida.");
  const std::string& report = mails[0].second;
  EXPECT_EQ(report.find("(*) RESUMEN DE COPIA:"), report.find_first_not_of("\n"));
  EXPECT_NE(report.find("Definición: Docs"), std::string::npos);
  EXPECT_NE(report.find("Tipo de copia: Incremental"), std::string::npos);
  EXPECT_NE(report.find("Total de ficheros copiados: 1"), std::string::npos);
  EXPECT_EQ(report.find("Finalizando sesión"), std::string::npos) << "only the summary";
  auto room = window.Calls("status_room");
  ASSERT_EQ(room.size(), 1u) << "room made once, before the summary";
  EXPECT_EQ(room[0].value, 75);
}

TEST_F(BackupRunTest, ShutdownAfterACompleteRunOnly) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  FakeShutdownGuard shutdown;
  g().views.Apagaralterminarlacopia1.checked = true;
  window.trigger = "Enviando bloque";
  RunBackup(JOB_FULL);
  ASSERT_TRUE(Shown("CANCELADA POR EL USUARIO")) << window.StatusText();
  EXPECT_TRUE(shutdown.fake.calls.empty());
  EXPECT_TRUE(g().views.Apagaralterminarlacopia1.checked);

  window.trigger.clear();
  RunBackup(JOB_CONTINUE);
  ASSERT_TRUE(Shown("COPIA DE SEGURIDAD CONCLUIDA >>>")) << window.StatusText();
  EXPECT_TRUE(Shown("<<< APAGANDO EQUIPO >>>"));
  EXPECT_EQ(shutdown.fake.calls, std::vector<std::string>{"shutdown"});
  EXPECT_EQ(shutdown.fake.messages,
            std::vector<std::string>{"Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo."});
  EXPECT_FALSE(g().views.Apagaralterminarlacopia1.checked);
}

TEST_F(BackupRunTest, AFileThatCannotBeReadWholeIsAnErrorOfTheRunWhichGoesOnAfterIt) {
  // Real files that fail as a bad disk does: the process's own memory, which gives an
  // input/output error where nothing is mapped, and a kernel attribute whose size
  // says more than it gives. More of them than the retries a run allows.
  Write("a.txt", "before");
  std::vector<std::string> bad;
  for (int i = 0; i <= MAX_BACKUP_RETRIES; ++i) {
    bad.push_back(Data("bad" + std::to_string(i / 10) + std::to_string(i % 10) + ".bin"));
    ASSERT_EQ(symlink("/proc/self/mem", bad.back().c_str()), 0);
  }
  const char* shrinking = "/sys/devices/system/cpu/online";
  struct stat st;
  const bool shrinks = stat(shrinking, &st) == 0 && static_cast<size_t>(st.st_size) > read_file(shrinking).size();
  if (shrinks) ASSERT_EQ(symlink(shrinking, Data("cut.txt").c_str()), 0);
  Write("z.txt", "after");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  const size_t errors = bad.size() + (shrinks ? 1 : 0);

  for (uint32_t job : {JOB_FULL, JOB_INCREMENTAL}) {
    SCOPED_TRACE(job);
    RunBackup(job);
    const std::string text = window.StatusText();
    for (const std::string& b : bad)
      EXPECT_EQ(window.StatusCount("Error, leyendo del fichero '" + b + "' (Input/output error)."), 1u) << b;
    if (shrinks)
      EXPECT_TRUE(Shown("Error, leyendo del fichero '" + Data("cut.txt") + "' (fichero incompleto: ")) << text;
    const std::string label = "Total de ficheros con errores: ";
    ASSERT_NE(text.find(label), std::string::npos) << text;
    EXPECT_EQ(std::stoul(text.substr(text.find(label) + label.size())), errors) << "each counted once\n" << text;
    EXPECT_TRUE(Shown("CONCLUIDA >>>")) << text;
    EXPECT_FALSE(Shown("ABORTADA")) << text;
    // Each failed body ends its exchange; the next attempt goes on after it, and is
    // not one the limit counts.
    EXPECT_EQ(window.StatusCount("--- REINTENTANDO ---"), errors) << text;
    EXPECT_FALSE(Shown("--- REINTENTANDO (")) << text;
    EXPECT_FALSE(PosExists());
    auto stored = Stored();
    EXPECT_EQ(Content(stored[Data("a.txt")]), "before");
    EXPECT_EQ(Content(stored[Data("z.txt")]), "after");
    for (const std::string& b : bad) EXPECT_EQ(stored.count(b), 0u) << b << ": no part of it is taken as the file";
    EXPECT_EQ(stored.count(Data("cut.txt")), 0u) << "no part of it is taken as the file";
  }
  EXPECT_TRUE(Shown("    Identicos: 2")) << "the next run compares the good ones and sends the bad ones again\n"
                                          << window.StatusText();
}

// A run whose configuration backup fails once the copy is closed.
class CfgFailingRun : public TBackupThread {
 public:
  using TBackupThread::TBackupThread;
  int calls = 0;

 protected:
  CfgOutcome RunConfigBackup() override { return ++calls == 1 ? CfgOutcome::Done : CfgOutcome::RetryWanted; }
};

TEST_F(BackupRunTest, AConfigurationFailureAfterClosingLeavesTheCopyComplete) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  def_->LoadHistory();
  ASSERT_TRUE(g().CS_OP.TryAcquire());
  TBackupMonitorThread monitor(def_);
  monitor.Operation = JOB_FULL;
  monitor.MakeRun = [this] { return std::make_unique<CfgFailingRun>(def_); };
  monitor.Resume();
  monitor.WaitFor();
  EXPECT_EQ(monitor.Runs, 1);
  EXPECT_TRUE(Shown("Error, no se pudo completar la copia de la configuración.")) << window.StatusText();
  EXPECT_TRUE(Shown("(*) RESUMEN DE COPIA:"));
  EXPECT_TRUE(Shown("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>"));
  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 0);
  EXPECT_FALSE(PosExists());
}

TEST_F(BackupRunTest, AResumeFileOfAnotherCopyIsSetAsideForTheCopyAskedFor) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  RunBackup(JOB_FULL);
  RunBackup(JOB_INCREMENTAL);
  const auto before = History();
  ASSERT_EQ(before.size(), 2u);
  // A resume point left by the full copy, which the history no longer ends with.
  int err = 0;
  BackupStats stats;
  stats.Operation = JOB_FULL;
  ASSERT_EQ(PosFileWriter().Write(def_->PosPath, before[0], stats, Data("one"), &err), PosWrite::Ok);
  RunBackup(JOB_CONTINUE);
  EXPECT_TRUE(Shown("no corresponde a la última copia")) << window.StatusText();
  EXPECT_FALSE(PosExists());
  EXPECT_FALSE(Shown("Continuando con la copia"));
  EXPECT_TRUE(Shown("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>")) << "a new copy, as none is open";
  auto h = History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].Interrupted, 0) << "the finished copy is left as it was";
  EXPECT_NE(h[2].ChainId, h[0].ChainId);
}

TEST_F(BackupRunTest, AnUnreadableItemsFileFailsTheRun) {
  // A folder where the items file should be: it cannot be read, whoever runs this.
  ASSERT_EQ(unlink(def_->ItemsPath.c_str()), 0);
  ASSERT_EQ(mkdir(def_->ItemsPath.c_str(), 0755), 0);
  RunBackup(JOB_FULL);
  EXPECT_TRUE(Shown("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!")) << window.StatusText();
  EXPECT_FALSE(Shown("RESUMEN DE COPIA"));
  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 1) << "not a complete backup of nothing";
  EXPECT_TRUE(PosExists());
}

TEST_F(BackupRunTest, TheRegistrationRunGivesIdsAndTheLockBack) {
  ASSERT_EQ(read_definition_list().records.at(0).DefId, 0u);
  const uint64_t releases = g().CS_OP.Releases();
  ScheduleSyncJob job;
  job.WaitForEnd = true;
  ASSERT_TRUE(starter.StartScheduleSync(job));
  EXPECT_NE(read_definition_list().records.at(0).DefId, 0u) << window.StatusText();
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(g().CS_OP.Releases(), releases + 1);
  auto enables = window.Calls("enable");
  ASSERT_FALSE(enables.empty());
  EXPECT_EQ(enables.back().value, 1) << "the controls are given back";
  EXPECT_EQ(job_slots().Get<TBackupThread>(), nullptr);

  // A login that fails still gives everything back.
  g().cfg.SERVER_PORT = "1";
  session().server_addresses.clear();
  ASSERT_TRUE(starter.StartScheduleSync(job));
  EXPECT_TRUE(Shown("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!")) << window.StatusText();
  EXPECT_FALSE(g().CS_OP.Taken());
  EXPECT_EQ(g().CS_OP.Releases(), releases + 2);
}

TEST_F(BackupRunTest, PruningWorksOnARecordOfItsOwn) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  // The deletion removes the oldest copy from the history, as the deletion worker
  // does, and is told which copy is the run's own.
  int deletions = 0;
  uint64_t spared = 0;
  services().delete_oldest_full = [this, &deletions, &spared](const std::string&, uint64_t running_chain) {
    ++deletions;
    spared = running_chain;
    remove_backup_chain(def_->BackupsPath, read_history(def_->BackupsPath).records.front().ChainId);
    return true;
  };
  g().max_full_copies = 1;
  RunBackup(JOB_FULL);
  EXPECT_EQ(deletions, 0);
  RunBackup(JOB_FULL);
  EXPECT_EQ(deletions, 1) << window.StatusText();
  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 0);
  EXPECT_EQ(spared, h[0].ChainId) << "the pruning spares the run's own copy";
}

class BusyIndexTest : public BackupRunTest {
 protected:
  BusyIndexTest() { index_busy_timeout_ms = 100; }
};

// Another process holds the server's index through every attempt of an incremental
// copy: the attempts fail as exchanges, not as refusals, so the chain stays the
// definition's. Once the index is free the next launch adds its copy to that chain,
// and none of the failed attempts left a backup on the server.
TEST_F(BusyIndexTest, AnIndexBusyThroughEveryAttemptLeavesTheChainToTheNextRun) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  RunBackup(JOB_FULL);
  const auto full = History();
  ASSERT_EQ(full.size(), 1u);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &holder), SQLITE_OK);
  // The server may still be writing what the full copy left (its commits, a
  // checkpoint): the holder waits its turn like any other writer.
  sqlite3_busy_timeout(holder, 10000);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE backups SET chain = chain;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  RunBackup(JOB_INCREMENTAL);
  EXPECT_TRUE(Shown("ATENCION: Se supero el máximo de 10 reintentos de copia remota.")) << window.StatusText();
  EXPECT_FALSE(Shown("rechazó")) << window.StatusText();
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);

  Write("one", "22");
  RunBackup(JOB_INCREMENTAL);
  EXPECT_TRUE(Shown("COPIA DE SEGURIDAD INCREMENTAL CONCLUIDA >>>")) << window.StatusText();
  EXPECT_FALSE(Shown("se quita del historial"));
  const auto h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].ChainId, full[0].ChainId);
  EXPECT_EQ(h[1].Type, 2);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(holder, "SELECT COUNT(*) FROM backups WHERE chain = ?1;", -1, &count, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(count, 1, static_cast<sqlite3_int64>(full[0].ChainId));
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count, 0), 2) << "the full copy's backup and the incremental one";
  sqlite3_finalize(count);
  sqlite3_close(holder);
}

class QuotaExhaustedTest : public BackupRunTest {
 public:
  QuotaExhaustedTest() { quota = 0; }
};

TEST_F(QuotaExhaustedTest, NothingIsOpenedAndAnEarlierResumeFileIsKept) {
  Write("one", "1");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
  // An interrupted copy of an earlier run.
  const BackupRecord earlier{9, 9, 1, 1, 20261212100000ull, 20261212100000ull};
  ASSERT_EQ(append_record(def_->BackupsPath, encode_backup_record(earlier)), 0);
  int err = 0;
  ASSERT_EQ(PosFileWriter().Write(def_->PosPath, earlier, BackupStats{}, Data("one"), &err), PosWrite::Ok);
  const std::string pos_before = read_file(def_->PosPath);
  g().cfg.MAILINGLIST_FILE = "etc\\mailing.txt";
  write_file(Path("etc/mailing.txt"), "someone@example.com\n");
  std::vector<std::string> subjects, reports;
  services().send_report_mail = [&](const std::string& subject, const std::string& report) {
    subjects.push_back(subject);
    reports.push_back(report);
  };
  RunBackup(JOB_FULL);
  EXPECT_TRUE(Shown("¡¡¡ CUOTA AGOTADA !!!")) << window.StatusText();
  EXPECT_TRUE(Shown("¡¡¡ COPIA DE SEGURIDAD ABORTADA POR CUOTA AGOTADA !!!"));
  EXPECT_FALSE(Shown("Iniciando copia de seguridad"));
  EXPECT_FALSE(Shown("RESUMEN DE COPIA"));
  EXPECT_EQ(read_file(def_->BackupsPath), encode_backup_record(earlier)) << "no record written";
  ASSERT_TRUE(PosExists());
  EXPECT_EQ(read_file(def_->PosPath), pos_before);
  ASSERT_EQ(subjects, std::vector<std::string>{"Brisko KVT: Cuota agotada."});
  EXPECT_NE(reports[0].find("Ha consumido todo el espacio"), std::string::npos);
}

TEST(NotificationSubject, Table) {
  struct Case {
    uint32_t op;
    bool errors, quota_left, virus;
    const char* subject;
  } cases[] = {
      {1, true, true, false, "Brisko KVT: Copia completa concluida con errores."},
      {1, true, false, false, "Brisko KVT: Copia completa concluida con errores."},
      {1, false, false, false, "Brisko KVT: Copia completa abortada por cuota agotada."},
      {1, false, true, false, "Brisko KVT: Copia completa concluida."},
      {2, true, true, true, "Brisko KVT: Copia incremental concluida con errores. Se encontraron ficheros con virus."},
      {2, false, false, true,
       "Brisko KVT: Copia incremental abortada por cuota agotada. Se encontraron ficheros con virus."},
      {2, false, true, false, "Brisko KVT: Copia incremental concluida."},
      {13, false, true, false, "Brisko KVT: Copia incremental concluida."},
  };
  for (const Case& c : cases) {
    RunOutcome o;
    o.full = c.op == JOB_FULL;
    o.errors = c.errors;
    o.quota_left = c.quota_left;
    o.virus = c.virus;
    EXPECT_EQ(notification_subject(o), c.subject) << c.op << c.errors << c.quota_left;
  }
}

}  // namespace
}  // namespace brisko::test
