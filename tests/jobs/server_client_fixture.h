#pragma once
// The real server's fixture with the definition "Docs" registered (its id in
// def_id_) and stored copies made without a backup run: full copies are put
// through the server's index and written to the history as a run would have left
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "codec/safe_file.h"
#include "core/history_file.h"
#include "server_fixture.h"

namespace brisko::test {

class ServerClientTest : public BackupServerTest {
 protected:
  void SetUp() override {
    BackupServerTest::SetUp();
    if (HasFatalFailure()) return;
    // The login registers the new definition.
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK) << rec.StatusText();
    wire_socket().Close();
    // Tests count the server's logouts to know when a later session has settled;
    // this one must be counted before they start.
    ASSERT_TRUE(AwaitServerLog("session closed by logout", 1));
    ASSERT_TRUE(def_->LoadId());
    def_id_ = def_->current_def_id;
    ASSERT_NE(def_id_, 0u);
  }

  // A full copy of Docs holding one file of `bytes` bytes, with `incrementals`
  // backups after it in the same chain, each with a new body of that size; its
  // records are appended to the history.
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
      EXPECT_EQ(append_record(def_->BackupsPath, encode_backup_record(r)), 0);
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
  // Whether the server still holds the chain (a new backup can be opened in it).
  bool ServerHasChain(uint64_t chain) { return server_->Index().NewBackup(GROUP, NUMBER, def_id_, chain, 1) != 0; }
  uint64_t QuotaUsed() { return server_->Index().FindAccount(GROUP, NUMBER)->quota_used; }
  // Whether the lines that hold needle end with these texts, in this order.
  ::testing::AssertionResult ServerLogEnds(const std::string& needle, const std::vector<std::string>& tails) {
    std::vector<std::string> lines = ServerLog(needle);
    bool same = lines.size() == tails.size();
    for (size_t i = 0; same && i < lines.size(); ++i)
      same = lines[i].size() >= tails[i].size() &&
             lines[i].compare(lines[i].size() - tails[i].size(), tails[i].size(), tails[i]) == 0;
    if (same) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "server log:";
    for (const auto& l : lines) r << "\n  " << l;
    return r;
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // The account's stored configuration, one of its two folders.
  std::string StoredConfig(const std::string& folder) {
    return data_ + "/config/" + std::to_string(GROUP) + "-" + std::to_string(NUMBER) + "/current/" + folder;
  }

  uint32_t def_id_ = 0;
  uint64_t stamp_ = 1000;
};

}  // namespace brisko::test
