// Deletions against a scripted server where the real one cannot show the fault: a
// definition id that cannot be read, a history that cannot be rewritten, and a
// configuration upload that fails inside the deletion's session.
#include <gtest/gtest.h>
#include <unistd.h>

#include "backup_fixture.h"
#include "codec/safe_file.h"
#include "core/definition_list.h"
#include "jobs/delete_thread.h"
#include "support/file_size_limit.h"

namespace brisko::test {
namespace {

class DeletionScriptTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    peer = std::make_unique<BackupPeer>();
    use_server_port(peer->Port());
  }
  // Runs the job as the starter leaves it (CS_OP held) and waits for its end.
  void Run(uint32_t mode, int sessions = 1) {
    peer->Start(sessions);
    DeleteJob job;
    job.Mode = mode;
    job.Definition.Name = "Docs";
    job.Definition.DefId = 3;
    job.Definition.ItemsPath = def->ItemsPath;
    job.Definition.BackupsPath = def->BackupsPath;
    job.Definition.SchedPath = def->SchedPath;
    job.Definition.FiltersPath = def->FiltersPath;
    job.Definition.PosPath = def->PosPath;
    g().CS_OP.Acquire();
    TDeleteThread t(job);
    t.Resume();
    t.WaitFor();
    wire_socket().Close();
    peer->Join();
    EXPECT_FALSE(g().CS_OP.Taken());
  }
  size_t Count(uint8_t command) {
    size_t n = 0;
    for (uint8_t c : peer->commands) n += c == command;
    return n;
  }
  void History(int fulls) {
    for (int i = 1; i <= fulls; ++i) {
      const BackupRecord full{uint64_t(i), uint64_t(i), 1, 0, 1, 1};
      ASSERT_EQ(append_record(def->BackupsPath, encode_backup_record(full)), 0);
    }
  }
};

TEST_F(DeletionScriptTest, ADefinitionIdThatCannotBeReadSendsNoDeletionOfIt) {
  History(1);
  // The list is cut inside the definition's record.
  write_file(definition_list_path(), "Docs\n\x03");
  Run(DELETE_DEFINITION);
  EXPECT_EQ(Count(12), 1u);
  EXPECT_EQ(Count(6), 0u);
  EXPECT_TRUE(rec.HasStatus("Error leyendo del fichero '" + definition_list_path() + "'")) << rec.StatusText();
  // The definition's files stay with it.
  EXPECT_EQ(::access(def->ItemsPath.c_str(), F_OK), 0);
  EXPECT_TRUE(rec.HasStatus("*** BORRADO DE COPIA CONCLUIDO ***"));
}

TEST_F(DeletionScriptTest, AHistoryThatCannotBeRewrittenStopsTheLoop) {
  History(3);
  {
    // Every write past 60 bytes fails: the 80 bytes left after the first copy
    // cannot be written back.
    FileSizeLimit limit(60);
    Run(DELETE_DEFINITION);
  }
  EXPECT_EQ(Count(12), 1u) << "the same copy is not deleted again";
  EXPECT_EQ(Count(6), 1u);
  EXPECT_TRUE(rec.HasStatus("Error escribiendo en el fichero '" + def->BackupsPath + "'")) << rec.StatusText();
}

TEST_F(DeletionScriptTest, AFailedConfigurationUploadIsRetriedOnceAfterANewLogin) {
  History(1);
  peer->drop = [](int session, uint8_t command) { return session == 0 && command == 71; };
  Run(DELETE_BACKUP, 2);
  EXPECT_EQ(peer->session_commands.size(), 2u);
  EXPECT_TRUE(rec.HasStatus("--- REINTENTANDO ---")) << rec.StatusText();
  EXPECT_FALSE(rec.HasStatus("ABORTAD")) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("*** BORRADO DE COPIA CONCLUIDO ***"));
  // Every file of the folder went over in the second session, the one that failed
  // among them.
  EXPECT_EQ(peer->config_begins, 1);
  EXPECT_FALSE(peer->config_files.empty());
}

}  // namespace
}  // namespace brisko::test
