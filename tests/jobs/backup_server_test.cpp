// Backups against the real backup server in this process: a full copy and an
// incremental one compared byte for byte with what the server stored, moved blocks
// sent as a delta, and a file that vanishes between the block and its task list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_fixture.h"

namespace brisko::test {
namespace {

TEST_F(BackupServerTest, FullThenIncrementalAreStoredByteForByte) {
  mkdir(Data("a").c_str(), 0755);
  mkdir(Data("a/b").c_str(), 0755);
  mkdir(Data("hollow").c_str(), 0755);
  Write("empty", "");
  Write("one", "1");
  Write("a/text.txt", std::string(20000, 't'));
  Write("a/b/noise.bin", pattern(300000, 1));
  Write("a/b/changing.bin", pattern(100000, 2));
  Write("same.txt", pattern(50000, 3));
  Write("doomed.txt", "to be deleted");
  ASSERT_TRUE(def_->AppendItem(7, Data(""), Data("")));

  Backup(JOB_FULL);
  const std::vector<std::string> files = {"empty", "one", "a/text.txt", "a/b/noise.bin", "a/b/changing.bin",
                                          "same.txt", "doomed.txt"};
  const std::vector<std::string> folders = {"", "a/", "a/b/", "hollow/"};
  auto full = Stored();
  EXPECT_EQ(full.size(), files.size() + folders.size());
  ExpectStoredAsLocal(full, files, folders);
  EXPECT_EQ(stats_.New, 7u);
  EXPECT_EQ(stats_.Dirs, 4u);
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();

  // Incremental: one new, one changed in its middle, one unchanged, one deleted.
  std::string changed = pattern(100000, 2);
  for (size_t i = 50000; i < 50100; ++i) changed[i] = static_cast<char>(~changed[i]);
  Write("a/b/changing.bin", changed);
  Write("a/new.txt", "fresh");
  ASSERT_EQ(unlink(Data("doomed.txt").c_str()), 0);
  rec.Clear();
  Backup(JOB_INCREMENTAL);
  auto inc = Stored();
  ExpectStoredAsLocal(inc, {"empty", "one", "a/text.txt", "a/b/noise.bin", "a/b/changing.bin", "same.txt", "a/new.txt"},
                      folders);
  EXPECT_EQ(inc.count(Data("doomed.txt")), 0u);
  EXPECT_EQ(stats_.New, 1u) << "only the new file goes whole";
  EXPECT_EQ(stats_.Different, 1u);
  EXPECT_EQ(stats_.Identical, 5u);
  EXPECT_LT(stats_.DeltaBytes, 20000u) << "a delta, not the file";
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
  // The full copy's versions are untouched.
  EXPECT_EQ(Content(full[Data("a/b/changing.bin")]), pattern(100000, 2));
  EXPECT_EQ(Content(full[Data("doomed.txt")]), "to be deleted");
}

TEST_F(BackupServerTest, SwappedBlocksAreSentAsADelta) {
  const std::string a = pattern(2048, 10), b = pattern(2048, 11), c = pattern(2048, 12);
  Write("f", a + b + c);
  ASSERT_TRUE(def_->AppendItem(7, Data("f"), Data("f")));
  Backup(JOB_FULL);
  Write("f", b + a + c);
  Backup(JOB_INCREMENTAL);
  EXPECT_EQ(stats_.Different, 1u);
  EXPECT_EQ(stats_.Identical, 0u);
  EXPECT_EQ(Content(Stored()[Data("f")]), b + a + c);
}

TEST_F(BackupServerTest, AFileRemovedBeforeItsTaskListIsSkippedAndTheNextStored) {
  Write("gone", "here for the block only");
  Write("kept", "stays");
  Login();
  auto th = Open(JOB_FULL);
  th->Session.EmptyBlock();
  th->Session.Block.Add(Data("gone"));
  th->Session.Block.Add(Data("kept"));
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_NAMES));
  ASSERT_EQ(unlink(Data("gone").c_str()), 0);
  th->AnalyzeAnswers();
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_TASKS)) << rec.StatusText();
  EXPECT_EQ(th->Session.TaskList[0].Action, ACTION_OPEN_ERROR);
  // The session is still in step: another block goes through.
  Write("later", "after the gap");
  th->Session.EmptyBlock();
  th->Session.Block.Add(Data("later"));
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_NAMES));
  th->AnalyzeAnswers();
  ASSERT_TRUE(th->RunOperation(true, OP_SEND_TASKS)) << rec.StatusText();
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  auto stored = Stored();
  EXPECT_EQ(stored.count(Data("gone")), 0u);
  EXPECT_EQ(Content(stored[Data("kept")]), "stays");
  EXPECT_EQ(Content(stored[Data("later")]), "after the gap");
}

}  // namespace
}  // namespace brisko::test
