// A definition's history read and written as the backup, restore and deletion
// workers do, without the window.
#include "core/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/little_endian.h"
#include "support/file_size_limit.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// The stamps are derived from the id, so records of one chain differ in every field except the
// chain.
BackupRecord make(uint64_t chain, uint64_t id, int type, int interrupted = 0) {
  BackupRecord r;
  r.ChainId = chain;
  r.BackupId = id;
  r.Type = type;
  r.Interrupted = interrupted;
  r.StartStamp = 20071029090503ull + id;
  r.EndStamp = 20071029100000ull + id;
  return r;
}

// A stored record is 40 little-endian bytes: chain and backup ids (8 each), kind and interrupted
// flag (4 each), then start and end stamps (8 each).
std::string bytes(const BackupRecord& r) {
  return u64le(r.ChainId) + u64le(r.BackupId) + u32le(static_cast<uint32_t>(r.Type)) +
         u32le(static_cast<uint32_t>(r.Interrupted)) + u64le(r.StartStamp) + u64le(r.EndStamp);
}

class DefinitionHistoryTest : public ProgramFolderTest {
 protected:
  std::string File() { return Path("h.backups"); }
};

TEST_F(DefinitionHistoryTest, StoredLayoutBothWays) {
  const BackupRecord r = make(0x0102030405060708ull, 9, 2, 1);
  EXPECT_EQ(encode_backup_record(r), bytes(r));
  const std::string b = bytes(r);
  // Decoding reads the 40 bytes behind a raw pointer, and re-encoding must give them back
  // unchanged.
  BackupRecord back = decode_backup_record(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(encode_backup_record(back), b);
}

TEST_F(DefinitionHistoryTest, RewritingTheLastRecordKeepsWholeRecords) {
  const BackupRecord f1 = make(1, 1, 1), i1 = make(1, 2, 2);
  BackupRecord ended = i1;
  ended.Interrupted = 1;
  write_file(File(), bytes(f1) + bytes(i1));
  EXPECT_TRUE(rewrite_last_backup_record(File(), ended).ok());
  // Only the last record is replaced; the first keeps its bytes.
  EXPECT_EQ(read_file(File()), bytes(f1) + bytes(ended));
  write_file(File(), "");
  EXPECT_FALSE(rewrite_last_backup_record(File(), f1).found) << "an empty history has no last record";
  EXPECT_EQ(read_file(File()), "");

  // A full disk: the old history stands.
  write_file(File(), bytes(f1) + bytes(i1));
  {
    FileSizeLimit limit(50);
    // 50 bytes cannot hold the two 40-byte records, so the rewrite fails with EFBIG.
    EXPECT_EQ(rewrite_last_backup_record(File(), ended).write_error, EFBIG);
  }
  // The failed rewrite leaves both old records intact.
  EXPECT_EQ(read_file(File()), bytes(f1) + bytes(i1));
}

TEST_F(DefinitionHistoryTest, ReadersTellAMissingFileFromACutOne) {
  const BackupRecord f1 = make(1, 1, 1), i1 = make(1, 2, 2);
  write_file(File(), bytes(f1) + bytes(i1) + "torn");
  // The four trailing bytes do not make a record: both whole records load, and the history reports
  // itself torn.
  auto h = read_history(File());
  ASSERT_EQ(h.records.size(), 2u);
  EXPECT_EQ(h.records[1].BackupId, 2u);
  EXPECT_TRUE(h.torn());

  BackupRecord out;
  // The second argument is a byte offset: 40 is the second record, while 80 falls in the four torn
  // bytes, so the file opens but the read fails.
  RecordRead rd = read_backup_record(File(), 40, out);
  EXPECT_TRUE(rd.ok);
  EXPECT_EQ(out.BackupId, 2u);
  rd = read_backup_record(File(), 80, out);
  EXPECT_TRUE(rd.opened);
  EXPECT_FALSE(rd.ok);
  EXPECT_STREQ(read_error_text(rd.error), "fichero incompleto");
  rd = read_backup_record(Path("none.backups"), 0, out);
  EXPECT_FALSE(rd.opened);
  // A missing file fails to open with ENOENT, unlike a cut one.
  EXPECT_EQ(rd.error, ENOENT);
  EXPECT_EQ(read_history(Path("none.backups")).error, ENOENT);
}

TEST_F(DefinitionHistoryTest, ChainRemovalCutsOnlyTheFirstRun) {
  const BackupRecord r1 = make(1, 1, 1), r2a = make(2, 1, 1), r2b = make(2, 2, 2), r3 = make(3, 1, 1),
                     r2c = make(2, 3, 2);
  const std::string all = bytes(r1) + bytes(r2a) + bytes(r2b) + bytes(r3) + bytes(r2c);
  struct Case {
    uint64_t chain;
    std::string after;
    bool found;
  } cases[] = {{9, all, false},
               {2, bytes(r1) + bytes(r3) + bytes(r2c), true},
               {1, bytes(r2a) + bytes(r2b) + bytes(r3) + bytes(r2c), true}};
  // Only the first run of a chain goes: chain 2's third record, after chain 3's, stays, and an
  // unknown chain finds nothing and leaves the file as it was.
  for (const auto& c : cases) {
    write_file(File(), all);
    RecordEdit edit = remove_backup_chain(File(), c.chain);
    EXPECT_EQ(edit.found, c.found) << c.chain;
    EXPECT_EQ(read_file(File()), c.after) << c.chain;
  }
  EXPECT_EQ(remove_backup_chain(Path("none.backups"), 1).read_error, ENOENT);

  // One removal after another, down to an empty history.
  write_file(File(), all);
  struct Step {
    uint64_t chain;
    std::string after;
  } steps[] = {{2, bytes(r1) + bytes(r3) + bytes(r2c)}, {1, bytes(r3) + bytes(r2c)}, {2, bytes(r3)}, {3, ""}};
  for (const auto& s : steps) {
    // Each removal sees the file left by the previous one, so the second removal of chain 2 finds
    // r2c as its first run.
    remove_backup_chain(File(), s.chain);
    EXPECT_EQ(read_file(File()), s.after) << s.chain;
  }

  // A full disk: the old history stands.
  write_file(File(), bytes(r1) + bytes(r2a));
  {
    FileSizeLimit limit(12);
    // Even the single 40-byte record left would not fit in 12 bytes, so the rewrite fails with
    // EFBIG.
    EXPECT_EQ(remove_backup_chain(File(), 1).write_error, EFBIG);
  }
  EXPECT_EQ(read_file(File()), bytes(r1) + bytes(r2a));
}

}  // namespace
}  // namespace brisko::test
