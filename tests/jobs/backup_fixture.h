#pragma once
// A program folder with one definition ("Docs", id 3), a data folder to back up, a
// logged-in session against the scripted backup server, and a backup thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/filters.h"
#include "jobs/backup_thread.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "support/fixture.h"
#include "support/backup_peer.h"

namespace brisko::test {

// Records the notification subjects instead of mailing them.
class RecordingBackupThread : public TBackupThread {
 public:
  using TBackupThread::TBackupThread;
  void SendNotification(const std::string& subject) override {
    subjects.push_back(subject);
    reports.push_back(Report);
  }
  std::vector<std::string> subjects;
  std::vector<std::string> reports;
};

class BackupTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    CfgValues& c = g().cfg;
    c.SERVER_NAME = "127.0.0.1";
    c.T_SER = 5;
    c.T_SOCKET_BLOCK = 5;
    c.ZLIB_BUFFER_SIZE = 4096;
    c.ZLIB_COMPRESSION_LEVEL = 6;
    c.MAX_SOCKET_BLOCK = 8192;
    c.USER_FILTERS_FILE = "etc\\user_filters.txt";
    g().zlib_in_buffer.resize(4096);
    g().zlib_out_buffer.resize(4096 + 4);
    std::memcpy(g().key_ctx_login.KeyText, wire::kKeyTextA, 32);
    std::memcpy(g().key_ctx_stored1.KeyText, "0123456789ABCDEF0123456789ABCDEF", 32);
    std::memcpy(g().key_ctx_stored2.KeyText, "FEDCBA9876543210FEDCBA9876543210", 32);
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("data").c_str(), 0755);
    auto& v = globals->views;
    def = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    ASSERT_TRUE(def->Create("Docs", 3, 1));
    g().current_def_id = 3;
  }
  void TearDown() override {
    wire_socket().Close();
    peer.reset();
    ProgramFolderTest::TearDown();
  }

  std::string Data(const std::string& rel = "") { return Path("data/" + rel); }
  void Write(const std::string& rel, const std::string& content) { write_file(Data(rel), content); }
  void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir(Data(rel).c_str(), 0755), 0) << rel; }
  void Item(const std::string& path) { ASSERT_TRUE(def->AppendItem(7, path, path)); }
  void Filter(uint32_t type, const std::string& path, uint64_t size = 0, uint8_t cmp = 0,
              const std::string& ext = "") {
    FilterRecord f;
    f.Type = type;
    f.Path = path;
    f.Size = size;
    f.Comparison = cmp;
    if (!ext.empty()) f.ExtList = ext;
    def->CurrentFilter = f;
    ASSERT_TRUE(filters_add(*def));
  }

  // Logs in against a fresh peer (set up by the test through prepare) and makes a
  // backup thread for the operation.
  void Connect(uint32_t operation = JOB_FULL) {
    peer->Start();
    g().cfg.SERVER_PORT = std::to_string(peer->Port());
    session().server_addresses.clear();
    ASSERT_EQ(run_comm_operation(OP_LOGIN), RESULT_OK);
    th = std::make_unique<RecordingBackupThread>(def.get());
    th->Operation = operation;
    th->Session.Operation = operation;
  }
  // The walk, then the logout.
  void Walk() {
    th->ProcessItems();
    if (!th->RunAborted) run_comm_operation(OP_LOGOUT);
    peer->Join();
  }
  // Logs in and opens a full copy (ops 10 and 11).
  void OpenFull() {
    Connect(JOB_FULL);
    g().current_backup.Type = 1;
    ASSERT_TRUE(th->RunOperation(true, OP_START_BACKUP));
    ASSERT_TRUE(th->RunOperation(true, OP_START_INCREMENT));
  }
  // Full copy: op 10, op 11, the walk, logout.
  void FullBackup() {
    OpenFull();
    Walk();
  }

  bool Shown(const std::string& text) { return rec.StatusText().find(text) != std::string::npos; }
  std::vector<std::string> AllNames() {
    std::vector<std::string> out;
    for (auto& b : peer->blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  const SeenTask* Task(const std::string& path) {
    for (auto& t : peer->tasks)
      if (t.path == path) return &t;
    return nullptr;
  }

  std::unique_ptr<TBRDef> def;
  std::unique_ptr<BackupPeer> peer = std::make_unique<BackupPeer>();
  std::unique_ptr<RecordingBackupThread> th;
};

}  // namespace brisko::test
