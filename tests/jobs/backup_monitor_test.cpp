// The backup monitor against a scripted server: which failures are retried and
// how (continuing the copy when its resume file exists), the limit of eleven runs
// with its headings and closing lines, and CS_OP given back exactly once.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/safe_file.h"
#include "codec/stamps.h"
#include "core/folders.h"
#include "core/log.h"
#include "jobs/job_starter.h"
#include "monitor_fixture.h"
#include "support/file_size_limit.h"

namespace brisko::test {
namespace {

TEST_F(MonitorTest, AFullCopyWhoseBlockFailsIsContinued) {
  // Op 30 of the first session fails after ops 10 and 11 succeeded.
  peer->drop = [](int session, uint8_t command) { return session == 0 && command == 30; };
  RunMonitor(JOB_FULL, 2);
  ASSERT_EQ(peer->session_commands.size(), 2u);
  EXPECT_EQ(peer->session_commands[0], (std::vector<uint8_t>{10, 11, 30}));
  ASSERT_FALSE(peer->session_commands[1].empty());
  EXPECT_EQ(peer->session_commands[1][0], 13) << "the retry continues the copy";
  EXPECT_EQ(monitor->Runs, 2);
  EXPECT_FALSE(monitor->GaveUp);
  EXPECT_EQ(cancelling.StatusCount("--- REINTENTANDO (1/10) ---"), 1u);
  EXPECT_EQ(cancelling.StatusCount("REINTENTANDO (2/10)"), 0u);
  EXPECT_EQ(cancelling.StatusCount("COPIA DE SEGURIDAD CONCLUIDA >>>"), 1u) << cancelling.StatusText();
  // The retry continued chain 77 and closed it.
  EXPECT_EQ(monitor->current_backup.ChainId, 77u);
  EXPECT_EQ(monitor->current_backup.Interrupted, 0);
  EXPECT_FALSE(file_exists(def->PosPath));
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, ElevenFailedRunsEndWithTheLimitLines) {
  // No resume file: every attempt of the incremental copy stays incremental.
  const BackupRecord finished{77, 5, 1, 0, 20261212100000ull, 20261212100000ull};
  ASSERT_EQ(append_record(def->BackupsPath, encode_backup_record(finished)), 0);
  peer->refuse[11] = 2;
  RunMonitor(JOB_INCREMENTAL, 11);
  EXPECT_EQ(monitor->Runs, 11);
  EXPECT_TRUE(monitor->GaveUp);
  ASSERT_EQ(peer->session_commands.size(), 11u);
  for (const auto& cmds : peer->session_commands) EXPECT_EQ(cmds, (std::vector<uint8_t>{11}));
  for (int n = 1; n <= 10; ++n)
    EXPECT_EQ(cancelling.StatusCount("--- REINTENTANDO (" + std::to_string(n) + "/10) ---"), 1u) << n;
  EXPECT_EQ(cancelling.StatusCount("REINTENTANDO (11/10)"), 0u);
  const std::string text = cancelling.StatusText();
  const size_t limit = text.find("ATENCION: Se supero el máximo de 10 reintentos de copia remota.");
  ASSERT_NE(limit, std::string::npos) << text;
  EXPECT_GT(limit, text.find("--- REINTENTANDO (10/10) ---"));
  EXPECT_NE(text.find("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!", limit), std::string::npos);
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, AnOpeningRefusedInEveryAttemptIsNotAskedAgainByTheNextRun) {
  // Each opening names a chain the server no longer takes: a continuation of it,
  // an increment on it, or a full copy that replaces it.
  const BackupRecord open_copy{55, 4, 2, 1, 20261212100000ull, 20261212100500ull};
  const BackupRecord finished{55, 4, 1, 0, 20261212100000ull, 20261212100500ull};
  struct Case {
    const char* what;
    uint32_t operation;
    uint8_t refused;
    BackupRecord last;
  } cases[] = {
      {"a continuation", JOB_CONTINUE, 13, open_copy},
      {"an increment on the last chain", JOB_INCREMENTAL, 11, finished},
      {"a full copy replacing the oldest", JOB_FULL, 10, finished},
  };
  const std::string marker = Path("etc/bdef/Docs.refused");
  int prunes = 0;
  services().delete_oldest_full = [&prunes](const std::string&, uint64_t) {
    ++prunes;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(def->BackupsPath, encode_backup_record(c.last));
    ::unlink((def->PosPath + ".refused").c_str());
    if (c.operation == JOB_CONTINUE) {
      BackupStats stats;
      stats.Operation = JOB_INCREMENTAL;
      write_file(def->PosPath, encode_pos_file(c.last, stats, Data("a.txt")));
    }
    // One full copy kept at most, one held: a new full copy would replace chain 55.
    g().max_full_copies = 1;
    def->full_copy_count = 1;
    peer = std::make_unique<BackupPeer>();
    peer->refuse[c.refused] = 2;
    cancelling.Clear();
    RunMonitor(c.operation, 11);
    ASSERT_TRUE(monitor->GaveUp);
    EXPECT_EQ(peer->commands, std::vector<uint8_t>(11, c.refused));
    EXPECT_TRUE(file_exists(marker));
    EXPECT_EQ(cancelling.StatusCount("la próxima copia será una copia completa nueva."), 1u) << cancelling.StatusText();

    // The next launch, whatever it asks for, makes a new full copy replacing none.
    prunes = 0;
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    RunMonitor(c.operation, 1);
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("se hace una copia completa nueva, que no sustituye a ninguna otra."), 1u)
        << cancelling.StatusText();
    ASSERT_FALSE(peer->commands.empty());
    EXPECT_EQ(peer->commands.front(), 10);
    const Bytes& opening = peer->opening_payloads[10];
    ASSERT_EQ(opening.size(), 12u);
    EXPECT_EQ(get_u64le(opening.data() + 4), 0u) << "no chain replaced";
    // A refused increment or continuation takes chain 55 out of the history: there
    // is no surplus left. The full copy that would have replaced it leaves it there.
    const bool dropped = c.operation != JOB_FULL;
    EXPECT_EQ(prunes, dropped ? 0 : 1) << "the surplus full copy is pruned all the same";
    const auto left = read_history(def->BackupsPath).records;
    ASSERT_EQ(left.size(), dropped ? 1u : 2u);
    EXPECT_EQ(left.back().ChainId, 77u);
    EXPECT_EQ(cancelling.StatusCount("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>"), 1u);
    EXPECT_FALSE(file_exists(marker));
    EXPECT_EQ(file_exists(def->PosPath + ".refused") != 0, c.operation == JOB_CONTINUE) << "the resume file set aside";
    ExpectOpReleasedOnce();
  }
}

TEST_F(MonitorTest, AChainTheServerRefusedIsNeverCountedAsAFullCopy) {
  // Two real full copies and an incremental, then the record a garbled op-10 reply
  // left: a full copy of a chain the server never made, without a backup id.
  const BackupRecord oldest{41, 1, 1, 0, 20261201100000ull, 20261201100500ull};
  const BackupRecord last_real{42, 2, 1, 0, 20261202100000ull, 20261202100500ull};
  const BackupRecord increment{42, 3, 2, 0, 20261203100000ull, 20261203100500ull};
  const BackupRecord phantom{0x9E3779B97F4A7C15ull, 0, 1, 1, 20261204100000ull, 20261204100000ull};
  struct Case {
    const char* what;
    uint32_t operation;  // of the launch the server refuses
    uint8_t refused;
    bool resume_file;  // the phantom's op 10 wrote one
  } cases[] = {
      {"an increment on the phantom", JOB_INCREMENTAL, 11, false},
      {"its continuation", JOB_CONTINUE, 11, true},
      {"an increment, then its continuation", JOB_INCREMENTAL, 11, true},
  };
  g().max_full_copies = 2;
  std::vector<uint64_t> pruned;
  services().delete_oldest_full = [this, &pruned](const std::string& path, uint64_t) {
    const auto h = read_history(path).records;
    if (h.empty()) return false;
    pruned.push_back(h.front().ChainId);
    return !remove_backup_chain(path, h.front().ChainId).write_error;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(def->BackupsPath, encode_backup_record(oldest) + encode_backup_record(last_real) +
                                     encode_backup_record(increment) + encode_backup_record(phantom));
    ::unlink(def->PosPath.c_str());
    ::unlink((def->PosPath + ".refused").c_str());
    if (c.resume_file) write_file(def->PosPath, encode_pos_file(phantom, BackupStats{}, ""));
    def->full_copy_count = 3;  // as the window counts them
    peer = std::make_unique<BackupPeer>();
    peer->refuse[c.refused] = 2;
    cancelling.Clear();
    RunMonitor(c.operation, 11);
    ASSERT_TRUE(monitor->GaveUp) << cancelling.StatusText();
    ASSERT_EQ(read_file(Path("etc/bdef/Docs.refused")), std::to_string(phantom.ChainId));

    // The next launch makes the new full copy: only the oldest real copy goes.
    pruned.clear();
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    RunMonitor(JOB_INCREMENTAL, 1);
    EXPECT_EQ(cancelling.StatusCount("COPIA DE SEGURIDAD COMPLETA CONCLUIDA >>>"), 1u) << cancelling.StatusText();
    EXPECT_EQ(pruned, std::vector<uint64_t>{oldest.ChainId});
    std::vector<uint64_t> chains;
    for (const BackupRecord& r : read_history(def->BackupsPath).records) chains.push_back(r.ChainId);
    EXPECT_EQ(chains, (std::vector<uint64_t>{42, 42, 77}));
    EXPECT_EQ(monitor->full_copy_count, 2u);
    ExpectOpReleasedOnce();
  }
}

TEST_F(MonitorTest, FailedLoginAndCancelAreNotRetried) {
  struct Case {
    const char* name;
    uint8_t login_answer;
    const char* cancel_on;
    const char* closing;
  } cases[] = {
      {"failed login", 2, "", "¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!"},
      {"cancel in the walk", REPLY_OK, "Enviando bloque", "¡¡¡ COPIA DE SEGURIDAD CANCELADA POR EL USUARIO !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<BackupPeer>();
    peer->login_answer = c.login_answer;
    cancelling.Clear();
    cancelling.trigger = c.cancel_on;
    RunMonitor(JOB_FULL, 1);
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("REINTENTANDO"), 0u);
    EXPECT_EQ(cancelling.StatusCount(c.closing), 1u) << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("CONCLUIDA"), 0u);
    ExpectOpReleasedOnce();
    EXPECT_EQ(job_slots().Get<TBackupThread>(), nullptr);
    EXPECT_EQ(job_slots().Running<TBackupThread>(), 0);
  }
}

TEST_F(MonitorTest, ACancelBetweenTwoAttemptsStopsTheRetries) {
  // The first attempt fails at op 30 and asks for another; the cancel comes while no
  // attempt is in the slot, or once the next is made but not yet started. Either
  // way the first session is the only one, and the backup is not given up as failed.
  enum When { BeforeTheNextIsMade, BeforeTheNextStarts };
  for (When when : {BeforeTheNextIsMade, BeforeTheNextStarts}) {
    SCOPED_TRACE(when == BeforeTheNextIsMade ? "before the next is made" : "before the next starts");
    peer = std::make_unique<BackupPeer>();
    peer->drop = [](int session, uint8_t command) { return session == 0 && command == 30; };
    cancelling.Clear();
    cancelling.trigger = when == BeforeTheNextStarts ? "--- REINTENTANDO (1/10) ---" : "";
    peer->Start(1);
    g().cfg.SERVER_PORT = std::to_string(peer->Port());
    ASSERT_TRUE(g().CS_OP.TryAcquire());
    releases_before = g().CS_OP.Releases();
    monitor = std::make_unique<TBackupMonitorThread>(def.get());
    monitor->Operation = JOB_FULL;
    int made = 0;
    monitor->MakeRun = [&] {
      EXPECT_EQ(job_slots().Get<TBackupThread>(), nullptr);
      if (++made == 2 && when == BeforeTheNextIsMade) WorkerJobStarter().CancelRunning();
      return std::make_unique<RecordingBackupThread>(def.get());
    };
    monitor->Resume();
    monitor->WaitFor();
    peer->Join();
    EXPECT_EQ(peer->session_commands.size(), 1u);
    EXPECT_LE(made, 2);
    EXPECT_FALSE(monitor->GaveUp);
    EXPECT_EQ(cancelling.StatusCount("REINTENTANDO (2/10)"), 0u) << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("CONCLUIDA"), 0u);
    ExpectOpReleasedOnce();
    EXPECT_EQ(job_slots().Get<TBackupThread>(), nullptr);
    EXPECT_EQ(job_slots().Get<TBackupMonitorThread>(), nullptr);
  }
}

TEST_F(MonitorTest, AnUnconfirmedItemIsAnErrorOfTheRunAndADamagedConfirmationIsSentAgain) {
  enum Fault { DamagedStatus, DamagedStamp, Refused };
  struct Case {
    const char* name;
    Fault fault;
    int runs;
    const char* errors;
    const char* subject;
  } cases[] = {
      {"a damaged confirmation", DamagedStatus, 2, "Total de ficheros con errores: 0",
       "Brisko KVT: Copia completa concluida."},
      {"a confirmation whose end stamp is no time", DamagedStamp, 2, "Total de ficheros con errores: 0",
       "Brisko KVT: Copia completa concluida."},
      {"a refused item", Refused, 1, "Total de ficheros con errores: 1",
       "Brisko KVT: Copia completa concluida con errores."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<BackupPeer>();
    if (c.fault == DamagedStatus) peer->damaged_status[Data("b.txt")] = 7;
    if (c.fault == DamagedStamp) peer->damaged_stamp[Data("b.txt")] = 18446744073709551615ull;
    if (c.fault == Refused) peer->final_status[Data("b.txt")] = REPLY_SERVER_FAILED;
    const bool damaged = c.fault != Refused;
    write_file(def->BackupsPath, "");
    cancelling.Clear();
    subjects.clear();
    RunMonitor(JOB_FULL, c.runs);
    EXPECT_EQ(monitor->Runs, c.runs);
    EXPECT_EQ(cancelling.StatusCount("CONCLUIDA >>>"), 1u) << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount(c.errors), 1u) << cancelling.StatusText();
    EXPECT_EQ(subjects, std::vector<std::string>{c.subject});
    // Every end stamp the history took from a confirmation names a real moment.
    const auto h = read_history(def->BackupsPath).records;
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(is_time_stamp(h[0].EndStamp)) << h[0].EndStamp;
    if (damaged) {
      // The retry continued after a.txt, the last item confirmed, and sent b.txt again.
      EXPECT_EQ(peer->session_commands[1].front(), 13);
      EXPECT_EQ(std::count_if(peer->tasks.begin(), peer->tasks.end(),
                              [&](const SeenTask& t) { return t.path == Data("b.txt"); }),
                2);
      EXPECT_EQ(std::count_if(peer->tasks.begin(), peer->tasks.end(),
                              [&](const SeenTask& t) { return t.path == Data("a.txt"); }),
                1);
      EXPECT_EQ(cancelling.StatusCount("Total de ficheros copiados: 2"), 1u) << cancelling.StatusText();
    }
    ExpectOpReleasedOnce();
  }
}

TEST_F(MonitorTest, ARefusedConfigurationCopyEndsTheRunAsFailedNotCancelled) {
  peer->refuse[70] = 2;
  RunMonitor(JOB_FULL, 1);
  EXPECT_EQ(monitor->Runs, 1);
  const std::string text = cancelling.StatusText();
  EXPECT_EQ(cancelling.StatusCount("Error interno del servidor."), 1u) << text;
  EXPECT_EQ(cancelling.StatusCount("¡¡¡ COPIA DE CONFIGURACION ABORTADA !!!"), 1u) << text;
  EXPECT_EQ(cancelling.StatusCount("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!"), 1u) << text;
  EXPECT_EQ(cancelling.StatusCount("CANCELADA POR EL USUARIO"), 0u) << text;
  EXPECT_EQ(cancelling.StatusCount("CONCLUIDA"), 0u) << text;
  EXPECT_EQ(peer->session_commands[0], (std::vector<uint8_t>{10, 11})) << "nothing walked";
  // The copy stays open, to be continued.
  EXPECT_TRUE(file_exists(def->PosPath));
  auto h = read_history(def->BackupsPath).records;
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 1);
  ExpectOpReleasedOnce();
  EXPECT_EQ(job_slots().Running<TBackupThread>(), 0);
}

TEST_F(MonitorTest, AContinuationThatOpensItsBackupSaysSoOnALineOfItsOwn) {
  // Op 11 is refused in every attempt: the first made the full copy (op 10), each
  // retry continues it by asking for its backup id again.
  peer->refuse[11] = 2;
  RunMonitor(JOB_FULL, 11);
  EXPECT_EQ(monitor->Runs, 11);
  const std::string text = cancelling.StatusText();
  EXPECT_EQ(cancelling.StatusCount("Continuando con la copia de seguridad. Definición: 'Docs' ... ERROR: El servidor no "
                                   "aceptó el inicio de copia de seguridad."),
            10u)
      << text;
  // Nor in the day log, where the line ends of the window's text do not go.
  const std::string day = read_file(day_log_path());
  EXPECT_EQ(day.find("Sesion iniciada.ERROR"), std::string::npos) << day;
  EXPECT_EQ(day.find("Sesion iniciada.\r\nERROR"), std::string::npos) << day;
  for (size_t i = 1; i < peer->session_commands.size(); ++i)
    EXPECT_EQ(peer->session_commands[i], std::vector<uint8_t>{11});
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, AQuotaRecordThatCannotBeRightIsNeverShownAsFigures) {
  // More in use than there is: at the login, or in a confirmation's record.
  struct Case {
    const char* name;
    uint64_t total, used;
    bool grows;
  } cases[] = {
      {"at the login", 1000, 12973097984ull << 30, false},
      {"after a confirmation", 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<BackupPeer>();
    peer->quota_total = c.total;
    peer->quota_used = c.used;
    peer->quota_grows_by_body = c.grows;
    cancelling.Clear();
    RunMonitor(JOB_FULL, 1);
    const std::string text = cancelling.StatusText();
    EXPECT_EQ(cancelling.Panel(PANEL_QUOTA), "Cuota: ???? ?? | Disponible: ???? ??");
    EXPECT_GE(cancelling.StatusCount(QUOTA_NOT_SHOWABLE), 1u) << text;
    for (const char* figure : {"Su cuota es de", "    Total: ", "    Utilizada: ", "    Disponible: ", " GB", " TB"})
      EXPECT_EQ(text.find(figure), std::string::npos) << figure << "\n" << text;
    EXPECT_EQ(cancelling.StatusCount("¡¡¡ CUOTA AGOTADA !!!"), 1u) << text;
    ExpectOpReleasedOnce();
  }
}

TEST_F(MonitorTest, ANewFullCopyIsRecordedWithoutABackupIdAndOpen) {
  // Op 11 fails after op 10 made the full copy; the history is read as the second
  // session begins.
  std::vector<BackupRecord> seen;
  peer->drop = [this, &seen](int session, uint8_t command) {
    if (session == 1 && seen.empty()) seen = read_history(def->BackupsPath).records;
    return session == 0 && command == 11;
  };
  RunMonitor(JOB_FULL, 2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].ChainId, 77u);
  EXPECT_EQ(seen[0].BackupId, 0u);
  EXPECT_EQ(seen[0].Type, 1);
  EXPECT_EQ(seen[0].Interrupted, 1);
  // The retry opened the backup in that copy (op 11, not 13) and closed it.
  EXPECT_EQ(peer->session_commands[1].front(), 11);
  auto h = read_history(def->BackupsPath).records;
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].BackupId, 5u);
  EXPECT_EQ(h[0].Interrupted, 0);
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, ACancelBeforeTheBackupOpensLeavesTheFinishedRecord) {
  const BackupRecord finished{77, 5, 1, 0, 20261212100000ull, 20261212100500ull};
  ASSERT_EQ(append_record(def->BackupsPath, encode_backup_record(finished)), 0);
  // The first attempt reads that record and fails at op 11; the retry is cancelled
  // during its login, before it opens anything.
  peer->drop = [](int session, uint8_t command) { return session == 0 && command == 11; };
  cancelling.trigger = "Sesion iniciada.";
  cancelling.skip = 1;
  RunMonitor(JOB_INCREMENTAL, 2);
  EXPECT_EQ(monitor->Runs, 2);
  EXPECT_EQ(cancelling.StatusCount("CANCELADA POR EL USUARIO"), 1u) << cancelling.StatusText();
  auto h = read_history(def->BackupsPath).records;
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Interrupted, 0) << "a record this run did not make is left alone";
  EXPECT_EQ(h[0].EndStamp, finished.EndStamp);
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, ADefinitionWithoutServerIdFailsWithoutSendingIdZero) {
  // The definition as its job started is no longer listed: it has no id to send.
  DefinitionSnapshot gone;
  gone.Name = "Otra";
  gone.ItemsPath = def->ItemsPath;
  gone.BackupsPath = def->BackupsPath;
  gone.PosPath = def->PosPath;
  peer->Start(1);
  g().cfg.SERVER_PORT = std::to_string(peer->Port());
  ASSERT_TRUE(g().CS_OP.TryAcquire());
  releases_before = g().CS_OP.Releases();
  monitor = std::make_unique<TBackupMonitorThread>(def.get());
  monitor->Definition = gone;
  monitor->Operation = JOB_FULL;
  monitor->Resume();
  monitor->WaitFor();
  peer->Join();
  EXPECT_EQ(cancelling.StatusCount("Error, la definición 'Otra' no está registrada en el servidor."), 1u)
      << cancelling.StatusText();
  EXPECT_TRUE(peer->commands.empty()) << "nothing opened";
  EXPECT_EQ(monitor->Runs, 1);
  ExpectOpReleasedOnce();
}

TEST_F(MonitorTest, AResumeFileThatCannotBeWrittenIsReported) {
  // A resume file that cannot be made is told and the copy goes on; one whose
  // point cannot be written ends the step, and the attempt is made again.
  struct Case {
    const char* name;
    bool folder_in_place;  // else the disk takes no more than 100 bytes of a file
    bool step_ok;
    const char* line;
  } cases[] = {
      {"a folder where the file goes", true, true, "Error abriendo el fichero '"},
      {"a disk that takes no more", false, false, "Error escribiendo en el fichero '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    if (c.folder_in_place) {
      ASSERT_EQ(mkdir(def->PosPath.c_str(), 0755), 0);
    }
    Connect(JOB_FULL);
    th->Session.current_backup.Type = 1;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (!c.folder_in_place) limit = std::make_unique<FileSizeLimit>(100);
      EXPECT_EQ(th->RunOperation(true, OP_START_BACKUP), c.step_ok);
    }
    EXPECT_EQ(cancelling.StatusCount(c.line + def->PosPath + "'"), 1u) << cancelling.StatusText();
    EXPECT_EQ(th->RetryRequested, c.step_ok ? 0 : 1);
    run_exchange(g(), session(), OP_LOGOUT);
    peer->Join();
    ::rmdir(def->PosPath.c_str());
    ::unlink(def->PosPath.c_str());
  }
}

}  // namespace
}  // namespace brisko::test
