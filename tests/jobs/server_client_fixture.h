#pragma once
// A client in its program folder with an account on the real backup server, run in
// this process with the deletion and configuration requests; its log lines are
// kept. The definition "Docs" is registered; full copies are stored through the
// server's index and written to the history as a backup would have left them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/cfg.h"
#include "core/definition_history.h"
#include "core/keystore.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/config_snapshots.h"
#include "server/deletion_ops.h"
#include "server/server.h"
#include "server/store.h"
#include "support/fixture.h"

namespace brisko::test {

class ServerClientTest : public ProgramFolderTest {
 protected:
  static constexpr uint16_t GROUP = 21;
  static constexpr uint32_t NUMBER = 4243;

  void SetUp() override {
    ProgramFolderTest::SetUp();
    data_ = make_temp_dir("brisko-server");
    server::ServerOptions o;
    o.data_dir = data_;
    o.wait_interval_ms = 50;
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_m_);
      server_log_.push_back(line);
    };
    server_ = std::make_unique<server::BackupServer>(o);
    server::add_deletion_commands(*server_);
    server::add_config_commands(*server_);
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

    ::mkdir(Path("etc/bdef").c_str(), 0755);
    auto& v = globals->views;
    def_ = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    globals->current_bdef = def_.get();
    ASSERT_TRUE(def_->Create("Docs", 0, 2));
    // The login registers the new definition.
    ASSERT_EQ(run_comm_operation(OP_LOGIN), RESULT_OK) << rec.StatusText();
    ASSERT_EQ(run_comm_operation(OP_LOGOUT), RESULT_OK) << rec.StatusText();
    wire_socket().Close();
    ASSERT_TRUE(def_->LoadId());
    def_id_ = g().current_def_id;
    ASSERT_NE(def_id_, 0u);
  }
  void TearDown() override {
    wire_socket().Close();
    server_.reset();
    globals->current_bdef = nullptr;
    if (!HasFailure()) remove_tree(data_);
    ProgramFolderTest::TearDown();
  }

  // A full copy of Docs holding one file of `bytes` bytes, with `incrementals`
  // backups after it in the same chain; its records are appended to the history.
  BackupRecord FullCopy(uint64_t bytes, int incrementals = 0) {
    server::Store& st = server_->Index();
    uint64_t chain = st.NewChain(GROUP, NUMBER, def_id_, 0);
    BackupRecord full;
    for (int i = 0; i <= incrementals; ++i) {
      uint64_t stamp = ++stamp_;
      uint64_t backup = st.NewBackup(GROUP, NUMBER, def_id_, chain, stamp);
      server::Store::Version v;
      v.backup = backup;
      v.path = "/data/f" + std::to_string(i);
      v.size = bytes;
      v.end_stamp = stamp;
      uint64_t total = 0, used = 0;
      auto place = [&](uint64_t id) {
        write_file(server_->Files().Body(id), std::string(bytes, 'x'));
        write_file(server_->Files().Signature(id), "sig");
        return true;
      };
      EXPECT_EQ(st.AddVersion(GROUP, NUMBER, chain, v, bytes, place, [](uint64_t) {}, &total, &used),
                server::Store::Stored::Ok);
      BackupRecord r{chain, backup, i == 0 ? 1 : 2, 0, stamp, stamp};
      EXPECT_EQ(append_backup_record(def_->BackupsPath, r), 0);
      if (i == 0) full = r;
    }
    return full;
  }

  std::vector<uint64_t> ChainsInHistory() {
    std::vector<uint64_t> out;
    for (const auto& r : read_history(def_->BackupsPath).records)
      if (r.Type == 1) out.push_back(r.ChainId);
    return out;
  }
  // Whether the server still holds a backup of the chain (a new one can be opened).
  bool ServerHasChain(uint64_t chain) {
    uint64_t b = server_->Index().NewBackup(GROUP, NUMBER, def_id_, chain, 1);
    return b != 0;
  }
  uint64_t QuotaUsed() { return server_->Index().FindAccount(GROUP, NUMBER)->quota_used; }
  // The server's log lines that hold needle.
  std::vector<std::string> ServerLog(const std::string& needle) {
    std::lock_guard<std::mutex> lock(log_m_);
    std::vector<std::string> out;
    for (const auto& l : server_log_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  // Whether the lines that hold needle end with these texts, in this order.
  ::testing::AssertionResult ServerLogEnds(const std::string& needle, const std::vector<std::string>& tails) {
    std::vector<std::string> lines = ServerLog(needle);
    bool same = lines.size() == tails.size();
    for (size_t i = 0; same && i < lines.size(); ++i)
      same = lines[i].size() >= tails[i].size() && lines[i].compare(lines[i].size() - tails[i].size(), tails[i].size(), tails[i]) == 0;
    if (same) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "server log:";
    for (const auto& l : lines) r << "\n  " << l;
    return r;
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  std::unique_ptr<TBRDef> def_;
  uint32_t def_id_ = 0;
  uint64_t stamp_ = 1000;
  std::mutex log_m_;
  std::vector<std::string> server_log_;
};

}  // namespace brisko::test
