// Backups against the real backup server in this process: a full copy and an
// incremental one compared byte for byte with what the server stored, moved blocks
// sent as a delta, and a file that vanishes between the block and its task list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "core/bdef.h"
#include "core/cfg.h"
#include "core/keystore.h"
#include "jobs/backup_thread.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/server.h"
#include "server/store.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

constexpr uint16_t GROUP = 21;
constexpr uint32_t NUMBER = 4242;

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class BackupServerTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    data_ = make_temp_dir("brisko-server");
    server::ServerOptions o;
    o.data_dir = data_;
    o.log = [](const std::string&) {};
    server_ = std::make_unique<server::BackupServer>(o);
    ASSERT_TRUE(server_->Start()) << server_->Error();

    server::NewUser u;
    u.data_dir = data_;
    u.group = GROUP;
    u.number = NUMBER;
    u.password = "secreto";
    u.quota = 100 * 1024 * 1024;
    u.client_dir = dir;
    u.server_port = server_->Port();
    std::string error;
    ASSERT_TRUE(server::add_user(u, &error)) << error;
    ASSERT_EQ(cfg_read(program_path(PARAM_FILE), g().cfg), "");
    g().zlib_in_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE);
    g().zlib_out_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE + 4);
    install_key_positions();
    std::string rec_bytes = read_file(program_path(g().cfg.LICENSE3));
    ASSERT_EQ(rec_bytes.size(), KEY_BLOCK_SIZE);
    auto* b = reinterpret_cast<const uint8_t*>(rec_bytes.data());
    g().user_group = get_u16le(b);
    g().user_number = get_u32le(b + 2);
    ASSERT_EQ(unlock_key_store(), 1);

    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("data").c_str(), 0755);
    auto& v = globals->views;
    def_ = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    ASSERT_TRUE(def_->Create("Docs", 0, 3));
  }
  void TearDown() override {
    wire_socket().Close();
    server_.reset();
    if (!HasFailure()) remove_tree(data_);
    ProgramFolderTest::TearDown();
  }

  std::string Data(const std::string& rel = "") { return Path("data/" + rel); }
  void Write(const std::string& rel, const std::string& content) { write_file(Data(rel), content); }

  // Logs in (which registers the definition), opens the backup and walks.
  void Login() {
    ASSERT_EQ(run_comm_operation(OP_LOGIN), RESULT_OK) << rec.StatusText();
    ASSERT_TRUE(def_->LoadId());
    ASSERT_NE(g().current_def_id, 0u);
  }
  std::unique_ptr<TBackupThread> Open(uint32_t job) {
    auto th = std::make_unique<TBackupThread>(def_.get());
    th->Operation = job;
    th->Session.Operation = job;
    if (job == JOB_FULL) {
      g().current_backup.Type = 1;
      EXPECT_TRUE(th->RunOperation(true, OP_START_BACKUP)) << rec.StatusText();
    }
    EXPECT_TRUE(th->RunOperation(true, OP_START_INCREMENT)) << rec.StatusText();
    return th;
  }
  void Backup(uint32_t job) {
    Login();
    auto th = Open(job);
    th->ProcessItems();
    EXPECT_FALSE(th->RunAborted) << rec.StatusText();
    stats_ = th->Session.backup_stats;
    ASSERT_EQ(run_comm_operation(OP_LOGOUT), RESULT_OK);
  }

  std::map<std::string, server::Store::Version> Stored() {
    std::map<std::string, server::Store::Version> out;
    for (auto& v : server_->Index().VersionsOf(g().current_backup.BackupId)) out[v.path] = v;
    return out;
  }
  std::string Content(const server::Store::Version& v) { return read_file(server_->Files().Body(v.content)); }
  // Every local file and folder below data/ has a version holding its bytes.
  void ExpectStoredAsLocal(const std::map<std::string, server::Store::Version>& stored,
                           const std::vector<std::string>& files, const std::vector<std::string>& folders) {
    for (const auto& f : files) {
      auto it = stored.find(Data(f));
      ASSERT_NE(it, stored.end()) << f;
      EXPECT_FALSE(it->second.is_dir) << f;
      EXPECT_EQ(it->second.size, read_file(Data(f)).size()) << f;
      EXPECT_TRUE(Content(it->second) == read_file(Data(f))) << f << ": stored bytes differ";
    }
    for (const auto& d : folders) {
      auto it = stored.find(Data(d));
      ASSERT_NE(it, stored.end()) << d;
      EXPECT_TRUE(it->second.is_dir) << d;
    }
  }

  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  std::unique_ptr<TBRDef> def_;
  BackupStats stats_;
};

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
  ASSERT_EQ(run_comm_operation(OP_LOGOUT), RESULT_OK);
  auto stored = Stored();
  EXPECT_EQ(stored.count(Data("gone")), 0u);
  EXPECT_EQ(Content(stored[Data("kept")]), "stays");
  EXPECT_EQ(Content(stored[Data("later")]), "after the gap");
}

}  // namespace
}  // namespace brisko::test
