// Deletions against the real backup server: a whole definition, one full copy with
// and without the resume file pointing at it, and the pruning of the oldest full
// copies inside an open session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/definition_list.h"
#include "jobs/delete_thread.h"
#include "jobs/job_slots.h"
#include "jobs/job_starter.h"
#include "server/kept_files.h"
#include "server_client_fixture.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;

class DeletionTest : public test::ServerClientTest {
 protected:
  void SetUp() override {
    ServerClientTest::SetUp();
    services().scheduler = &scheduler_;
    starter_.Launchers().deletion = &launch_deletion;
  }

  // Starts the job as the window's command does and waits for its end.
  void RunJob(DeleteJob job) {
    const size_t logouts = ServerLog("session closed by logout").size();
    ASSERT_TRUE(starter_.StartDeletion(std::move(job)));
    for (int i = 0; i < 20000 && (g().CS_OP.Taken() || job_slots().Get<TDeleteThread>()); ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(g().CS_OP.Taken());
    ASSERT_EQ(job_slots().Get<TDeleteThread>(), nullptr);
    EXPECT_EQ(job_slots().Running<TDeleteThread>(), 0);
    EXPECT_TRUE(rec.HasStatus("*** BORRADO DE COPIA CONCLUIDO ***")) << rec.StatusText();
    // The job's configuration snapshot is settled when the server reads its logout,
    // which may come after the job has ended here.
    ASSERT_TRUE(AwaitServerLog("session closed by logout", logouts + 1));
  }
  std::vector<int> Enables() {
    std::vector<int> v;
    for (const auto& c : rec.Calls("enable")) v.push_back(c.value);
    return v;
  }
  // Cancelar is switched off when the deletion starts and on again at its end.
  std::vector<int> CancelSwitches() {
    std::vector<int> v;
    for (const auto& c : rec.Calls("cancel_enable")) v.push_back(c.value);
    return v;
  }

  // The schedule queue's rebuild stops the scheduler first.
  struct CountingScheduler : SchedulerControl {
    int stops = 0, starts = 0;
    void Stop() override { ++stops; }
    void Start() override { ++starts; }
  } scheduler_;
  WorkerJobStarter starter_;
};

TEST_F(DeletionTest, ADefinitionWithThreeFullCopiesGoesOldestFirstThenItself) {
  const BackupRecord a = FullCopy(100, 1), b = FullCopy(200), c = FullCopy(300, 2);
  test::write_file(def_->PosPath, encode_backup_record(c));
  test::write_file(definition_file("Docs", REFUSED_EXT), "");
  test::write_file(def_->PosPath + DAMAGED_EXT, "set aside");
  test::write_file(def_->PosPath + REFUSED_EXT, encode_backup_record(a));
  ASSERT_EQ(QuotaUsed(), 100u * 2 + 200 + 300 * 3);

  DeleteJob job;
  job.Mode = DELETE_DEFINITION;
  RunJob(job);

  EXPECT_TRUE(ServerLogEnds(" deleted", {"chain " + std::to_string(a.ChainId) + " deleted, 2 stored bodies freed",
                                          "chain " + std::to_string(b.ChainId) + " deleted, 1 stored bodies freed",
                                          "chain " + std::to_string(c.ChainId) + " deleted, 3 stored bodies freed",
                                          "definition " + std::to_string(def_id_) + " deleted, 0 stored bodies freed"}));
  EXPECT_EQ(QuotaUsed(), server::kept_files_bytes(data_, test::GROUP, test::NUMBER))
      << "only the configuration copy the job made stays";
  EXPECT_TRUE(server_->Index().Definitions(test::GROUP, test::NUMBER).empty());
  // Locally: no record, no files, the schedule rebuilt without it.
  EXPECT_TRUE(read_definition_list().records.empty());
  for (const char* ext : DEFINITION_FILE_EXTS) EXPECT_FALSE(Exists(definition_file("Docs", ext))) << ext;
  EXPECT_EQ(scheduler_.stops, 1);
  EXPECT_EQ(scheduler_.starts, 0);  // nothing left to schedule
  // The configuration went to the server in the same session.
  EXPECT_TRUE(Exists(StoredConfig("bdef") + "/bdef"));
  EXPECT_FALSE(Exists(StoredConfig("bdef") + "/Docs.items"));
  EXPECT_EQ(Enables(), (std::vector<int>{0, 1}));
  EXPECT_EQ(CancelSwitches(), (std::vector<int>{0, 1}));
}

TEST_F(DeletionTest, ADefinitionWithoutHistorySendsOnlyItsOwnDeletion) {
  DeleteJob job;
  job.Mode = DELETE_DEFINITION;
  RunJob(job);
  EXPECT_TRUE(ServerLogEnds(" deleted", {"definition " + std::to_string(def_id_) + " deleted, 0 stored bodies freed"}));
  EXPECT_TRUE(read_definition_list().records.empty());
}

TEST_F(DeletionTest, OneFullCopyTakesTheResumeFileOnlyWhenItPointsThere) {
  struct Case {
    const char* what;
    bool resume_on_deleted;
  } cases[] = {{"resume file on the deleted copy", true}, {"resume file on another copy", false}};
  for (const auto& k : cases) {
    ::unlink(def_->BackupsPath.c_str());
    const BackupRecord a = FullCopy(10), b = FullCopy(20, 1), c = FullCopy(30);
    // The resume file points at the interrupted full copy b, or at c.
    const BackupRecord resume = k.resume_on_deleted ? b : c;
    test::write_file(def_->PosPath, encode_backup_record(resume) + "tail");

    DeleteJob job;
    job.Mode = DELETE_BACKUP;
    job.HasRecord = true;
    job.Record = b;
    rec.Clear();
    RunJob(job);
    EXPECT_EQ(ChainsInHistory(), (std::vector<uint64_t>{a.ChainId, c.ChainId})) << k.what;
    EXPECT_EQ(read_history(def_->BackupsPath).records.size(), 2u) << k.what;
    EXPECT_EQ(Exists(def_->PosPath), !k.resume_on_deleted) << k.what;
    EXPECT_FALSE(ServerHasChain(b.ChainId)) << k.what;
    EXPECT_TRUE(ServerHasChain(a.ChainId)) << k.what;
    EXPECT_EQ(scheduler_.stops, 0);
  }
}

TEST_F(DeletionTest, AShortResumeFileIsARedLineAndIsKept) {
  const BackupRecord a = FullCopy(10);
  FullCopy(20);
  test::write_file(def_->PosPath, "only twenty bytes...");
  DeleteJob job;
  job.Mode = DELETE_BACKUP;
  job.HasRecord = true;
  job.Record = a;
  RunJob(job);
  EXPECT_TRUE(Exists(def_->PosPath));
  EXPECT_TRUE(rec.HasStatus("Error leyendo del fichero '" + def_->PosPath + "' (fichero incompleto)."))
      << rec.StatusText();
  EXPECT_FALSE(ServerHasChain(a.ChainId));
}

TEST_F(DeletionTest, NoRecordChosenDeletesNothingAndStillCopiesTheConfiguration) {
  const BackupRecord a = FullCopy(10);
  DeleteJob job;
  job.Mode = DELETE_BACKUP;
  RunJob(job);
  EXPECT_TRUE(ServerLog(" deleted").empty());
  EXPECT_EQ(ChainsInHistory(), std::vector<uint64_t>{a.ChainId});
  EXPECT_TRUE(Exists(StoredConfig("etc") + "/QuelvoCLI.cfg"));
}

// The pruning as a backup runs it: in its session, sparing its own copy, each
// surplus full copy through the deletion worker's oldest-full mode.
class PruningTest : public test::ServerClientTest {
 protected:
  void SetUp() override {
    ServerClientTest::SetUp();
    services().delete_oldest_full = &delete_oldest_full_copy;
    g().max_full_copies = 2;
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  }
  void TearDown() override {
    run_exchange(g(), session(), OP_LOGOUT);
    ServerClientTest::TearDown();
  }
};

TEST_F(PruningTest, TheTwoNewestFullCopiesStay) {
  const BackupRecord a = FullCopy(10, 1), b = FullCopy(20);
  const BackupRecord c = FullCopy(30);
  const BackupRecord d = FullCopy(40);
  const uint32_t left = def_->PruneFullCopies(4, d.ChainId);  // d: the copy just made

  EXPECT_EQ(ChainsInHistory(), (std::vector<uint64_t>{c.ChainId, d.ChainId}));
  EXPECT_EQ(read_history(def_->BackupsPath).records.size(), 2u);
  EXPECT_EQ(ServerLog(" deleted").size(), 2u);
  EXPECT_FALSE(ServerHasChain(a.ChainId));
  EXPECT_FALSE(ServerHasChain(b.ChainId));
  EXPECT_EQ(QuotaUsed(), 70u);
  // Two full copies are left, and the backup's session goes on.
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(job_slots().Running<TDeleteThread>(), 0);
  EXPECT_FALSE(rec.HasStatus("ABORTADO"));
  // Each pruning deletion keeps Cancelar off while it runs.
  std::vector<int> cancel;
  for (const auto& call : rec.Calls("cancel_enable")) cancel.push_back(call.value);
  EXPECT_EQ(cancel, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
}

TEST_F(PruningTest, AnOldestRecordThatCannotBeReadSendsNothing) {
  const BackupRecord made = FullCopy(10);
  // A history cut inside its first record.
  test::write_file(def_->BackupsPath, std::string(20, '\x01'));
  def_->PruneFullCopies(3, made.ChainId);
  EXPECT_TRUE(ServerLog(" deleted").empty());
  EXPECT_TRUE(rec.HasStatus("Error leyendo del fichero")) << rec.StatusText();
  // The pruning stopped at the first copy that could not go.
  EXPECT_EQ(rec.Lines(clMaroon).size(), 1u);
}

TEST_F(PruningTest, TheCopyJustMadeIsNeverPruned) {
  // A history whose oldest record is the running backup's own chain.
  const BackupRecord only = FullCopy(10);
  def_->PruneFullCopies(3, only.ChainId);
  EXPECT_TRUE(ServerLog(" deleted").empty());
  EXPECT_TRUE(ServerHasChain(only.ChainId));
}

}  // namespace
}  // namespace brisko
