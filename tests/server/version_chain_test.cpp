// Versions of a changed file cost what changed: the server keeps the newest whole
// and each one before it as a small delta against the next, so disk and quota grow
// by about the change, also when the client's delta copies one block all over (a
// sparse file); every version restores byte for byte, whole or by delta, in any
// order and after other full copies are deleted; a run of deltas ends at its
// bound, and a version whose delta would be large stays whole; an index made by
// the earlier server, all whole, keeps working and moves on to deltas.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "restore_wire.h"
#include "server/content_files.h"
#include "server/deletion_ops.h"
#include "server/delta_format.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using server::ACTION_DELTA;
using server::ACTION_FULL;
using server::ACTION_IDENTICAL;
using test::BackupWire;
using test::noise;
using test::RestoreWire;
using test::Task;

// The bytes of every file in a folder.
uint64_t folder_bytes(const std::string& dir) {
  uint64_t sum = 0;
  for (const auto& name : test::entries_of(dir)) {
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0) sum += static_cast<uint64_t>(st.st_size);
  }
  return sum;
}

std::string with_change(std::string s, size_t at, const std::string& bytes) {
  return s.replace(at, bytes.size(), bytes);
}

class VersionChainTest : public test::ServerWithAccountsTest {
 protected:
  VersionChainTest() : ServerWithAccountsTest("brisko-chain", test::test_account(4, 40), test::test_account(4, 41)) {
    options_.wait_interval_ms = 5;
  }
  void AddCommands(server::BackupServer& s) override {
    server::add_restore_commands(s);
    server::add_deletion_commands(s);
  }

  enum class Send { Delta, Whole };

  // Stores the files in the open backup as a client sends them: nothing for an
  // identical one, else a delta against the stored version (or the whole file when
  // told so, or when none is stored). Every one is confirmed; the quota after them.
  uint64_t Store(BackupWire& w, const std::map<std::string, std::string>& files, Send how = Send::Delta) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    auto answers = w.SendNames(names);
    EXPECT_EQ(answers.size(), names.size());
    if (answers.size() != names.size()) return 0;
    std::vector<Task> tasks;
    std::vector<std::string> bodies;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& now = files.at(names[i]);
      std::string delta;
      if (answers[i].status != REPLY_OK) {
        tasks.push_back({ACTION_FULL});
        bodies.push_back(now);
      } else if (BackupWire::Delta(answers[i].signature, now, answers[i].stored_size, &delta) == 1) {
        tasks.push_back({ACTION_IDENTICAL});
        bodies.push_back("");
      } else {
        tasks.push_back({how == Send::Delta ? ACTION_DELTA : ACTION_FULL});
        bodies.push_back(how == Send::Delta ? delta : now);
      }
    }
    w.SendTasks(tasks);
    uint64_t used = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (tasks[i].action != ACTION_IDENTICAL) {
        EXPECT_TRUE(w.SendBody(bodies[i]));
      }
      auto k = w.ReadConfirmation();
      EXPECT_EQ(k.status, REPLY_OK) << names[i];
      used = k.quota_used;
    }
    return used;
  }

  uint64_t Next(BackupWire& w, uint32_t def, uint64_t chain) {
    uint64_t backup = w.StartIncrement(def, chain).backup;
    EXPECT_NE(backup, 0u);
    return backup;
  }

  // Every stored version of the backups with the bytes it must restore to.
  std::map<uint64_t, std::string> expected_;
  void Remember(uint64_t backup, const std::map<std::string, std::string>& files) {
    for (auto& [path, v] : Versions(backup))
      if (!v.is_dir) expected_[v.id] = files.at(path);
  }
};

TEST_F(VersionChainTest, AChangedFileCostsAboutItsChangeOnDiskAndInTheQuota) {
  std::mt19937 gen(3);
  std::string file = noise(4 << 20, 1);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  uint64_t used = Store(w, {{"/mailbox", file}});
  Remember(backup, {{"/mailbox", file}});
  const uint64_t disk = folder_bytes(server_->Files().Dir());
  const int incrementals = 10;
  const uint64_t per_change = 16 << 10;
  for (int i = 0; i < incrementals; ++i) {
    file = with_change(file, gen() % (file.size() - 6), "CHANGE");
    backup = Next(w, def, chain);
    uint64_t now = Store(w, {{"/mailbox", file}});
    EXPECT_LT(now - used, per_change) << "incremental " << i << " grew the quota by " << now - used;
    used = now;
    Remember(backup, {{"/mailbox", file}});
  }
  EXPECT_EQ(Used(user_), used);
  // The whole bodies the deltas replace go once their commits are on the disk.
  EXPECT_TRUE(test::eventually([&] { return folder_bytes(server_->Files().Dir()) < disk + incrementals * per_change; }))
      << folder_bytes(server_->Files().Dir()) - disk << " bytes more on disk";
  for (auto& [id, bytes] : expected_) EXPECT_TRUE(RestoreWire(*c).Whole(id) == bytes) << "version " << id;
}

TEST_F(VersionChainTest, EveryVersionRestoresByteForByteInAnyOrderAfterAnotherFullCopyIsDeleted) {
  std::mt19937 gen(5);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t other = 0, chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &other, &backup));
  Store(w, {{"/a", noise(100'000, 9)}, {"/b", noise(10'000, 10)}});
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  std::map<std::string, std::string> files = {
      {"/a", noise(300'000, 1)}, {"/b", noise(60'000, 2)}, {"/c", noise(5'000, 3)}};
  Store(w, files);
  Remember(backup, files);
  for (int i = 1; i <= 36; ++i) {
    std::string& a = files["/a"];
    switch (i % 4) {
      case 0: a.insert(gen() % a.size(), noise(gen() % 3000, i)); break;
      case 1: a = with_change(a, gen() % (a.size() - 6), "CHANGE"); break;
      case 2: a.erase(gen() % a.size(), 2000); break;
      default: break;  // unchanged
    }
    files["/b"] += noise(100, i);
    files["/c"] = i % 5 == 0 ? noise(5'000, 100 + i) : with_change(files["/c"], gen() % 4000, "x");
    backup = Next(w, def, chain);
    // A file left out of a backup (deleted, then back), and some sent whole.
    auto now = files;
    if (i % 7 == 3) now.erase("/c");
    Store(w, now, i % 6 == 0 ? Send::Whole : Send::Delta);
    Remember(backup, now);
  }
  ASSERT_GE(expected_.size(), 101u);
  c->SendFrame(server::CMD_DELETE_BACKUP, test::u64_bytes(other));
  std::optional<uint8_t> status;
  do status = c->ReadStatus();
  while (status == REPLY_WAIT);
  ASSERT_EQ(status, REPLY_OK);
  ASSERT_TRUE(c->ReadField(QUOTA_RECORD_SIZE).has_value());

  std::vector<std::pair<uint64_t, std::string>> order(expected_.begin(), expected_.end());
  std::shuffle(order.begin(), order.end(), gen);
  RestoreWire r(*c);
  int whole = 0, by_delta = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& [id, bytes] = order[i];
    if (i % 2 == 0) {
      ++whole;
      EXPECT_TRUE(r.Whole(id) == bytes) << "version " << id << " whole";
    } else {
      // Onto a local copy that is another version of some file, or none.
      ++by_delta;
      const std::string local = i % 3 == 0 ? "" : order[(i * 7) % order.size()].second;
      EXPECT_TRUE(r.ByDelta(id, local) == bytes) << "version " << id << " by delta";
    }
  }
  EXPECT_GE(whole, 51);
  EXPECT_GE(by_delta, 50);
}

TEST_F(VersionChainTest, ARunEndsAtItsBoundAndALargeDeltaLeavesItsVersionWhole) {
  std::mt19937 gen(11);
  // Large enough that a hundred deltas of a block each stay below its size.
  std::string file = noise(256 << 10, 1);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  Store(w, {{"/f", file}});
  Remember(backup, {{"/f", file}});
  auto wholes = [&] {
    auto rows = server_->Index().Contents();
    return std::count_if(rows->begin(), rows->end(), [](const auto& row) { return row.base == 0; });
  };
  // The first version and the DELTA_RUN_MAX after it make one run; the next one
  // starts another.
  for (size_t i = 0; i < server::DELTA_RUN_MAX + 2; ++i) {
    file = with_change(file, gen() % (file.size() - 6), "CHANGE");
    backup = Next(w, def, chain);
    Store(w, {{"/f", file}});
    Remember(backup, {{"/f", file}});
  }
  EXPECT_EQ(wholes(), 2);
  // Every byte new: the delta would be as large as the file, so the version it
  // was made from stays whole.
  file = noise(256 << 10, 2);
  backup = Next(w, def, chain);
  Store(w, {{"/f", file}});
  Remember(backup, {{"/f", file}});
  EXPECT_EQ(wholes(), 3);
  for (auto& [id, bytes] : expected_) EXPECT_TRUE(RestoreWire(*c).Whole(id) == bytes) << "version " << id;
}

TEST_F(VersionChainTest, ABlockCopiedAllOverTheNewVersionStillLeavesTheOneBeforeADelta) {
  // A sparse file's holes come as a copy of the same zero block for each of their
  // blocks: a file of a few GiB brings more copies than the server reads of a
  // delta. Here each copy is of one zero byte, to keep the file small.
  const std::string base = noise(64 << 10, 1) + std::string(1, '\0');
  const size_t copies = server::FORWARD_MAX_COMMANDS + 1;
  const std::string now = base + std::string(copies, '\0');
  test::MemFile out;
  server::DeltaWriter d(out.get());
  ASSERT_TRUE(d.Copy(0, base.size()));
  for (size_t i = 0; i < copies; ++i) ASSERT_TRUE(d.Copy(base.size() - 1, 1));
  ASSERT_TRUE(d.End());

  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  Store(w, {{"/disk.img", base}});
  Remember(backup, {{"/disk.img", base}});
  backup = Next(w, def, chain);
  auto answers = w.SendNames({"/disk.img"});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, REPLY_OK);
  w.SendTasks({{ACTION_DELTA}});
  ASSERT_TRUE(w.SendBody(out.Bytes()));
  auto k = w.ReadConfirmation();
  ASSERT_EQ(k.status, REPLY_OK);
  Remember(backup, {{"/disk.img", now}});
  EXPECT_LT(k.quota_used, now.size() + 100) << "the version before was kept whole";
  for (auto& [id, bytes] : expected_) EXPECT_TRUE(RestoreWire(*c).Whole(id) == bytes) << "version " << id;
}

TEST_F(VersionChainTest, AnIndexOfTheEarlierServerKeepsItsWholeVersionsAndMovesOnToDeltas) {
  const std::string first = noise(200'000, 1), second = with_change(first, 1000, "CHANGE");
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    def = NewDefinition(*c);
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
    Store(w, {{"/f", first}, {"/g", "gee"}});
    Remember(backup, {{"/f", first}, {"/g", "gee"}});
  }
  // The contents table as the earlier server made it: whole bodies, sizes only.
  server_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE old (id INTEGER PRIMARY KEY AUTOINCREMENT, size INTEGER NOT NULL);"
                         "INSERT INTO old SELECT id, size FROM contents; DROP TABLE contents;"
                         "ALTER TABLE old RENAME TO contents;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(Used(user_), first.size() + 3);
  auto c = LoggedIn(user_);
  for (auto& [id, bytes] : expected_) EXPECT_TRUE(RestoreWire(*c).Whole(id) == bytes) << "version " << id;
  BackupWire w(*c);
  backup = Next(w, def, chain);
  uint64_t used = Store(w, {{"/f", second}, {"/g", "gee"}});
  Remember(backup, {{"/f", second}, {"/g", "gee"}});
  EXPECT_LT(used, second.size() + 3 + 4096) << "the earlier whole version became a delta";
  for (auto& [id, bytes] : expected_) EXPECT_TRUE(RestoreWire(*c).Whole(id) == bytes) << "version " << id;
}

}  // namespace
}  // namespace brisko
