#pragma once
// The backup server in the test process on a data folder of its own, with two
// accounts: the test's own and another one whose ids the first must not reach.
// A test tunes options_ and serves its own requests by AddCommands; StartServer
// restarts the server on the same data when a test changes its quota or options.
// Also the raw client's steps that most requests start from: the login, a new
// definition, a full copy opened and whole files stored in it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup_wire.h"
#include "server/server.h"
#include "server/store.h"
#include "server_test_support.h"
#include "support/fixture.h"
#include "support/stored_bytes.h"
#include "support/wire_client.h"

namespace brisko::test {

// Paths with their bytes; a path ending in '/' is a folder.
using WholeFiles = std::vector<std::pair<std::string, std::string>>;

// How long a test's own look at the index waits for the server's writes.
constexpr int INDEX_WAIT_MS = 10000;

class ServerWithAccountsTest : public ::testing::Test {
 protected:
  ServerWithAccountsTest(const char* folder, server::Account user, server::Account other)
      : folder_(folder), user_(std::move(user)), other_(std::move(other)) {}

  void SetUp() override {
    data_ = make_temp_dir(folder_);
    StartServer();
  }
  void TearDown() override {
    server_.reset();
    if (!HasFailure()) remove_tree(data_);
  }

  // The requests this test serves beyond the core ones.
  virtual void AddCommands(server::BackupServer&) {}

  // Starts (or restarts on the same data) with options_, the test's account
  // given this quota.
  void StartServer(uint64_t quota = 5'000'000'000ull) {
    server_.reset();
    server::ServerOptions o = options_;
    o.data_dir = data_;
    o.log = log_.Sink();
    server_ = std::make_unique<server::BackupServer>(o);
    AddCommands(*server_);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    user_.quota_total = quota;
    ASSERT_TRUE(server_->Index().PutAccount(user_));
    ASSERT_TRUE(server_->Index().PutAccount(other_));
  }

  std::unique_ptr<WireClient> LoggedIn(const server::Account& a) {
    auto c = std::make_unique<WireClient>(server_->Port());
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(c->Login(keys_of(a)), REPLY_OK);
    return c;
  }
  // Request 5: a new definition's id (0 when refused).
  uint32_t NewDefinition(WireClient& c) {
    c.SendFrame(5);
    EXPECT_EQ(c.ReadStatus(), REPLY_OK);
    return c.ReadU32().value_or(0);
  }

  // A full copy opened: chain and first backup.
  void OpenFull(BackupWire& w, uint32_t def, uint64_t* chain, uint64_t* backup) {
    auto [status, id] = w.StartBackup(def);
    ASSERT_EQ(status, REPLY_OK);
    ASSERT_NE(id, 0u);
    auto o = w.StartIncrement(def, id);
    ASSERT_EQ(o.status, REPLY_OK);
    ASSERT_NE(o.backup, 0u);
    *chain = id;
    *backup = o.backup;
  }

  // A new definition of the test's account with a full copy opened, in a session
  // of their own that has ended.
  void DefinitionWithFullCopy(uint32_t* def, uint64_t* chain, uint64_t* backup) {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    *def = NewDefinition(*c);
    OpenFull(w, *def, chain, backup);
  }

  // Sends a block whose files all go whole (answered 7, or 1 when stored before) and
  // checks each item is confirmed.
  void StoreWhole(BackupWire& w, const WholeFiles& items) {
    std::vector<std::string> names;
    std::vector<Task> tasks;
    for (auto& [path, bytes] : items) {
      names.push_back(path);
      tasks.push_back({path.back() == '/' ? server::ACTION_DIRECTORY : server::ACTION_FULL});
    }
    auto answers = w.SendNames(names);
    ASSERT_EQ(answers.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (names[i].back() == '/') EXPECT_EQ(answers[i].status, REPLY_DIRECTORY) << names[i];
      else EXPECT_TRUE(answers[i].status == REPLY_NO_COPY || answers[i].status == REPLY_OK) << names[i];
    }
    w.SendTasks(tasks);
    for (auto& [path, bytes] : items) {
      if (path.back() != '/') {
        ASSERT_TRUE(w.SendBody(bytes));
      }
      auto k = w.ReadConfirmation();
      ASSERT_EQ(k.status, REPLY_OK) << path;
      EXPECT_NE(k.end_stamp, 0u);
    }
  }

  // The versions of a backup by path.
  std::map<std::string, server::Store::Version> Versions(uint64_t backup) {
    std::map<std::string, server::Store::Version> out;
    for (auto& v : server_->Index().VersionsOf(backup)) out[v.path] = v;
    return out;
  }
  // A stored version's bytes, however the server keeps them.
  std::string Content(const server::Store::Version& v) {
    return test::stored_bytes(server_->Index(), server_->Files(), v.content);
  }
  // A content's signature in its index row; empty when it has none there. The
  // server may be writing or checkpointing the index meanwhile: the read waits for
  // it, and a read that still fails fails the test rather than reading as empty.
  std::string SignatureInIndex(uint64_t content) {
    sqlite3* db = nullptr;
    std::string out;
    sqlite3_stmt* s = nullptr;
    int step = SQLITE_ERROR;
    if (sqlite3_open_v2((data_ + "/" + server::INDEX_FILE).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, INDEX_WAIT_MS) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT signature FROM contents WHERE id = ?1;", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(content));
      step = sqlite3_step(s);
      if (step == SQLITE_ROW && sqlite3_column_blob(s, 0))
        out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) ADD_FAILURE() << "index not read: " << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
  // Runs sql on the index as an older server or a hand would have left it; true
  // when it ran.
  bool EditIndex(const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ran = sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &db) == SQLITE_OK &&
                     sqlite3_busy_timeout(db, INDEX_WAIT_MS) == SQLITE_OK &&
                     sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
  }
  // A stored version's signature, wherever the server keeps it.
  std::string StoredSignature(const server::Store::Version& v) {
    std::string in_index = SignatureInIndex(v.content);
    return in_index.empty() ? test::read_file(server_->Files().Signature(v.content)) : in_index;
  }
  uint64_t Used(const server::Account& a) { return server_->Index().FindAccount(a.group, a.number)->quota_used; }

  std::string folder_;
  server::ServerOptions options_;  // data folder and log filled in at the start
  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  server::Account user_;
  server::Account other_;
  ServerLog log_;
};

}  // namespace brisko::test
