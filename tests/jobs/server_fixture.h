#pragma once
// The real backup server in this process, an account on it whose key store,
// account file and parameter file are written into the test's program folder, and
// one definition ("Docs") over the folder data/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/keystore_format.h"
#include "core/bdef.h"
#include "jobs/backup_thread.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/config_snapshots.h"
#include "server/deletion_ops.h"
#include "server/mail_spool.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server/store.h"
#include "server/update_offer.h"
#include "support/client_account.h"
#include "support/fixture.h"
#include "support/stored_bytes.h"

namespace brisko::test {

constexpr uint16_t GROUP = 21;
constexpr uint32_t NUMBER = 4242;

inline std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class BackupServerTest : public ProgramFolderTest {
 public:
  // The account's quota in bytes; a test changes it before SetUp.
  uint64_t quota = 100 * 1024 * 1024;
  // The server keeps the mail it is asked to relay; a test sets it before SetUp.
  bool relay_mail = false;
  // How long the server's sessions wait for a lock on the index; the same.
  int index_busy_timeout_ms = server::INDEX_BUSY_TIMEOUT_MS;

 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    data_ = make_temp_dir("brisko-server");
    server::ServerOptions o;
    o.data_dir = data_;
    o.index_busy_timeout_ms = index_busy_timeout_ms;
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_m_);
      server_log_.push_back(line);
    };
    server_ = std::make_unique<server::BackupServer>(o);
    // A run copies the configuration and prunes full copies in its session; the
    // window's tests restore what was stored.
    server::add_config_commands(*server_);
    server::add_deletion_commands(*server_);
    server::add_restore_commands(*server_);
    // Nothing offered: every update check finds the program up to date.
    server::add_update_offer(*server_, "");
    if (relay_mail) server::add_mail_command(*server_);
    ASSERT_TRUE(server_->Start()) << server_->Error();

    ASSERT_NO_FATAL_FAILURE(add_client_account(client_user(data_, server_->Port(), dir, GROUP, NUMBER, quota)));

    mkdir(Path("etc/bdef").c_str(), 0755);
    mkdir(Path("data").c_str(), 0755);
    auto& v = globals->views;
    // The state owns the definitions object, as in the program.
    def_ = new TBRDef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    g().current_bdef = def_;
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
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
    ASSERT_TRUE(def_->LoadId());
    ASSERT_NE(def_->current_def_id, 0u);
  }
  std::unique_ptr<TBackupThread> Open(uint32_t job) {
    auto th = std::make_unique<TBackupThread>(def_);
    th->Operation = job;
    th->Session.Operation = job;
    th->Session.current_def_id = def_->current_def_id;
    if (job == JOB_FULL) {
      th->Session.current_backup.Type = 1;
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
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  }

  // What the server holds of a backup: by default the last one of the history.
  std::map<std::string, server::Store::Version> Stored(uint64_t backup_id = 0) {
    if (backup_id == 0) {
      auto h = read_history(def_->BackupsPath);
      if (!h.records.empty()) backup_id = h.records.back().BackupId;
    }
    std::map<std::string, server::Store::Version> out;
    for (auto& v : server_->Index().VersionsOf(backup_id)) out[v.path] = v;
    return out;
  }
  // A stored version's bytes, however the server keeps them.
  std::string Content(const server::Store::Version& v) {
    return stored_bytes(server_->Index(), server_->Files(), v.content);
  }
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

  // The server's log lines that hold needle.
  std::vector<std::string> ServerLog(const std::string& needle) {
    std::lock_guard<std::mutex> lock(log_m_);
    std::vector<std::string> out;
    for (const auto& l : server_log_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

  // The server's whole log, a line each, for a failure's message.
  std::string ServerLogText() {
    std::string out = "server log:\n";
    for (const auto& l : ServerLog("")) out += "  " + l + "\n";
    return out;
  }

  // Waits (boundedly) until the server has logged at least n lines holding needle;
  // false when it has not by then.
  bool AwaitServerLog(const std::string& needle, size_t n) {
    for (int i = 0; i < 30000 && ServerLog(needle).size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ServerLog(needle).size() >= n;
  }

  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  TBRDef* def_ = nullptr;
  BackupStats stats_;
  std::mutex log_m_;
  std::vector<std::string> server_log_;
};

}  // namespace brisko::test
