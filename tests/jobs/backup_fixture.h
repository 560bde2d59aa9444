#pragma once
// The definition "Docs" with a data folder to back up, a logged-in session against
// the scripted backup server, and a backup thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/filters.h"
#include "jobs/backup_thread.h"
#include "jobs/definition_fixture.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "support/backup_peer.h"
#include "support/loopback_settings.h"

namespace brisko::test {

// Records the notification subjects instead of mailing them.
class RecordingBackupThread : public TBackupThread {
 public:
  using TBackupThread::TBackupThread;
  void SendNotification(const std::string& subject) override {
    subjects.push_back(subject);
    reports.push_back(Report);
    if (every_subject) every_subject->push_back(subject);
  }
  std::vector<std::string> subjects;
  std::vector<std::string> reports;
  // Where the subjects of several runs are gathered, when set (a run is deleted
  // when it ends).
  std::vector<std::string>* every_subject = nullptr;
};

class BackupTest : public DefinitionTest {
 protected:
  void SetUp() override {
    DefinitionTest::SetUp();
    if (HasFatalFailure()) return;
    g().cfg.USER_FILTERS_FILE = "etc\\user_filters.txt";
    mkdir(Path("data").c_str(), 0755);
  }
  void TearDown() override {
    wire_socket().Close();
    peer.reset();
    DefinitionTest::TearDown();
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
    use_server_port(peer->Port());
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
    th = std::make_unique<RecordingBackupThread>(def.get());
    th->Operation = operation;
    th->Session.Operation = operation;
    th->Session.current_def_id = def->current_def_id;
  }
  // The walk, then the logout.
  void Walk() {
    th->ProcessItems();
    if (!th->RunAborted) run_exchange(g(), session(), OP_LOGOUT);
    peer->Join();
  }
  // Logs in and opens a full copy (ops 10 and 11).
  void OpenFull() {
    Connect(JOB_FULL);
    th->Session.current_backup.Type = 1;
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

  std::unique_ptr<BackupPeer> peer = std::make_unique<BackupPeer>();
  std::unique_ptr<RecordingBackupThread> th;
};

}  // namespace brisko::test
