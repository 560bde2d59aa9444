// Backup runs that prune: a definition kept to two full copies loses its oldest on
// the server and in the history inside the run that makes a third, and each run
// copies the configuration in its session.
#include <gtest/gtest.h>

#include "codec/safe_file.h"
#include "core/definition_list.h"
#include "jobs/backup_launch.h"
#include "jobs/delete_thread.h"
#include "jobs/job_starter.h"
#include "server_fixture.h"

namespace brisko::test {
namespace {

class BackupPruningTest : public BackupServerTest {
 protected:
  void SetUp() override {
    BackupServerTest::SetUp();
    services().starter = &starter_;
    services().delete_oldest_full = &delete_oldest_full_copy;
  }
  // A run stores a configuration snapshot as its copy opens and another after it
  // closes, settled only when the server reads the run's logout, which may come
  // after the client has ended the run. The next run waits for that: its own
  // snapshot, begun while the server still read this one's last file, would take
  // the place of this one and end its session before the logout. Each run ends
  // with one logout (an attempt given up and retried ends without).
  void RunFull() { Run(JOB_FULL); }
  void Run(uint32_t operation, bool logs_out = true) {
    const size_t logouts = ServerLog("session closed by logout").size();
    def_->LoadHistory();
    BackupJob job;
    job.Operation = operation;
    job.WaitForEnd = true;
    ASSERT_TRUE(starter_.StartBackup(job));
    ASSERT_FALSE(g().CS_OP.Taken());
    if (!logs_out) return;
    ASSERT_TRUE(AwaitServerLog("session closed by logout", logouts + 1)) << ServerLogText() << rec.StatusText();
  }
  std::vector<uint64_t> FullChains() {
    std::vector<uint64_t> out;
    for (const auto& r : read_history(def_->BackupsPath).records)
      if (r.Type == 1) out.push_back(r.ChainId);
    return out;
  }

  // One file in "Docs", which keeps at most two full copies.
  void KeepAtMostTwoFullCopies() {
    Write("a", pattern(5000, 1));
    ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));
    ASSERT_TRUE(set_definition_max("Docs", 2).ok());
    def_->LoadDefinitions(0);
  }

  WorkerJobStarter starter_{program_job_launchers()};
};

TEST_F(BackupPruningTest, AThirdFullCopyWithAMaximumOfTwoTakesTheOldest) {
  ASSERT_NO_FATAL_FAILURE(KeepAtMostTwoFullCopies());

  RunFull();
  RunFull();
  const std::vector<uint64_t> two = FullChains();
  ASSERT_EQ(two.size(), 2u) << rec.StatusText();
  const uint64_t first_backup = read_history(def_->BackupsPath).records.front().BackupId;
  ASSERT_FALSE(server_->Index().VersionsOf(first_backup).empty());

  Write("a", pattern(6000, 2));
  RunFull();
  const std::vector<uint64_t> now = FullChains();
  ASSERT_EQ(now.size(), 2u) << rec.StatusText();
  EXPECT_EQ(now[0], two[1]);
  EXPECT_NE(now[1], two[1]);
  // On the server the first copy is gone, the two newest are whole.
  EXPECT_TRUE(server_->Index().VersionsOf(first_backup).empty());
  for (const auto& r : read_history(def_->BackupsPath).records)
    EXPECT_FALSE(server_->Index().VersionsOf(r.BackupId).empty()) << r.ChainId;
  EXPECT_TRUE(rec.HasStatus("ATENCION: Superado el máximo de copias completas.")) << rec.StatusText();
  EXPECT_FALSE(rec.HasStatus("ABORTADO"));
  // The run closed the record of the copy it made.
  EXPECT_EQ(read_history(def_->BackupsPath).records.back().ChainId, now[1]);
  EXPECT_EQ(read_history(def_->BackupsPath).records.back().Interrupted, 0);
  // And the configuration went with each run: the last snapshot holds the history
  // this run closed.
  EXPECT_EQ(read_file(data_ + "/config/21-4242/current/bdef/Docs.backups"), read_file(def_->BackupsPath));
}

TEST_F(BackupPruningTest, AChainTheServerNeverMadeCostsNoRealFullCopy) {
  ASSERT_NO_FATAL_FAILURE(KeepAtMostTwoFullCopies());
  RunFull();
  RunFull();
  Write("a", pattern(5000, 3));
  Run(JOB_INCREMENTAL);
  const std::vector<uint64_t> real = FullChains();
  ASSERT_EQ(real.size(), 2u) << rec.StatusText();
  const uint64_t first_backup = read_history(def_->BackupsPath).records.front().BackupId;

  // What a garbled op-10 reply leaves: the record of a full copy of a chain the
  // server never made, open and without a backup id, and its resume file.
  const BackupRecord phantom{0x9E3779B97F4A7C15ull, 0, 1, 1, 20261204100000ull, 20261204100000ull};
  ASSERT_EQ(append_record(def_->BackupsPath, encode_backup_record(phantom)), 0);
  write_file(def_->PosPath, encode_pos_file(phantom, BackupStats{}, ""));
  Run(JOB_INCREMENTAL, false);
  ASSERT_TRUE(rec.HasStatus("la próxima copia será una copia completa nueva.")) << rec.StatusText();

  Run(JOB_INCREMENTAL);
  ASSERT_TRUE(rec.HasStatus("se hace una copia completa nueva, que no sustituye a ninguna otra."));
  const std::vector<uint64_t> now = FullChains();
  ASSERT_EQ(now.size(), 2u) << rec.StatusText();
  EXPECT_EQ(now[0], real[1]) << "the last real full copy stays";
  EXPECT_NE(now[1], phantom.ChainId);
  EXPECT_TRUE(server_->Index().VersionsOf(first_backup).empty()) << "the oldest went";
  // Every backup the history names is whole on the server.
  for (const auto& r : read_history(def_->BackupsPath).records)
    EXPECT_FALSE(server_->Index().VersionsOf(r.BackupId).empty()) << r.ChainId << "/" << r.BackupId;
}

}  // namespace
}  // namespace brisko::test
