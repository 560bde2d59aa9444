// Backups of a definition whose own files were damaged (a history cut inside a
// record): each is reported, mended, and the backup is made all the same, or
// refused at once without eleven attempts when nothing can be made of it.
#include <gtest/gtest.h>

#include "core/folders.h"
#include "monitor_fixture.h"
#include "platform/little_endian.h"

namespace brisko::test {
namespace {

class DamagedFilesTest : public MonitorTest {
 protected:
  std::string Record(uint64_t chain, uint64_t backup, int32_t type, int32_t interrupted) {
    return encode_backup_record(BackupRecord{chain, backup, type, interrupted, 20261212100000ull, 20261212100500ull});
  }
  std::vector<BackupRecord> History() { return read_history(def->BackupsPath).records; }
  uint64_t ChainSent(uint8_t op) {
    const Bytes& p = peer->opening_payloads[op];
    return p.size() >= 12 ? get_u64le(p.data() + 4) : 0;
  }
};

TEST_F(DamagedFilesTest, AHistoryCutInsideARecordIsMendedBeforeTheCopy) {
  const std::string cut(13, '\x5A');
  struct Case {
    const char* what;
    uint32_t operation;
    std::string history;
    uint8_t opening;      // the first command the server sees
    uint64_t chain_sent;  // in that command
    uint64_t last_chain;  // of the history's new record
  } cases[] = {
      {"an incremental reads the last whole record", JOB_INCREMENTAL, Record(55, 4, 1, 0) + cut, 11, 55, 55},
      {"a full copy is recorded behind the whole records", JOB_FULL, Record(55, 4, 1, 0) + cut, 10, 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    g().current_backup = {};
    write_file(def->BackupsPath, c.history);
    RunMonitor(c.operation, 1);
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("El fichero '" + def->BackupsPath +
                                     "' terminaba con un registro incompleto (13 bytes), que se descarta."),
              1u)
        << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("CONCLUIDA >>>"), 1u) << cancelling.StatusText();
    ASSERT_FALSE(peer->commands.empty());
    EXPECT_EQ(peer->commands.front(), c.opening);
    EXPECT_EQ(ChainSent(c.opening), c.chain_sent);
    auto h = History();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(read_file(def->BackupsPath).size(), 2 * BACKUP_RECORD_SIZE) << "no torn bytes left";
    EXPECT_EQ(h[0].BackupId, 4u) << "the whole record is kept";
    EXPECT_EQ(h[1].ChainId, c.last_chain);
    EXPECT_EQ(h.back().Interrupted, 0);
    ExpectOpReleasedOnce();
  }
}

TEST_F(DamagedFilesTest, AnIncrementalWithoutAWholeRecordIsRefusedOnce) {
  struct Case {
    const char* what;
    std::string history;
  } cases[] = {
      {"only bytes of a record cut short", std::string(13, '\x5A')},
      {"a record that names no full copy", Record(0, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer = std::make_unique<BackupPeer>();
    cancelling.Clear();
    g().current_backup = {};
    write_file(def->BackupsPath, c.history);
    RunMonitor(JOB_INCREMENTAL, 0);
    EXPECT_EQ(monitor->Runs, 1);
    EXPECT_EQ(cancelling.StatusCount("REINTENTANDO"), 0u);
    EXPECT_EQ(cancelling.StatusCount("No existen backups completos de la definición 'Docs'. Antes de poder hacer un "
                                     "backup incremental tiene que hacer un backup completo."),
              1u)
        << cancelling.StatusText();
    EXPECT_EQ(cancelling.StatusCount("¡¡¡ COPIA DE SEGURIDAD ABORTADA !!!"), 1u);
    EXPECT_TRUE(peer->commands.empty()) << "nothing asked of the server";
    EXPECT_EQ(read_file(def->BackupsPath).size() % BACKUP_RECORD_SIZE, 0u);
    ExpectOpReleasedOnce();
  }
}

}  // namespace
}  // namespace brisko::test
