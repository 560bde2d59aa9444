// brisko-server killed (SIGKILL) in the middle of an upload, or at any moment of
// keeping a changed file (its new version whole, the one before as a delta), and
// started again on the same data folder: the index is sound, every confirmed
// version is there byte for byte, the cut-off one is not, and nothing half-done is
// left or counted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backup_wire.h"
#include "restore_wire.h"
#include "server/content_files.h"
#include "server/store.h"
#include "server_child.h"
#include "server_test_support.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::BackupWire;
using test::noise;
using test::Task;
using test::WireClient;

std::string integrity(const std::string& index) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check;",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

// Bytes of the stored bodies (their signatures left out).
uint64_t body_bytes(const std::string& dir) {
  uint64_t sum = 0;
  for (const auto& name : test::entries_of(dir)) {
    if (name.find('.') != std::string::npos) continue;
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0) sum += static_cast<uint64_t>(st.st_size);
  }
  return sum;
}

// The size of the largest file in dir (0 when it is empty).
off_t largest_file(const std::string& dir) {
  off_t max = 0;
  for (const auto& name : test::entries_of(dir)) {
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > max) max = st.st_size;
  }
  return max;
}

TEST(ServerRestartTest, KilledMidUploadKeepsEveryConfirmedVersionAndNothingElse) {
  std::string data = test::make_temp_dir("brisko-restart");
  server::Account user = test::test_account(9, 4242);
  {
    server::Store admin;
    ASSERT_TRUE(admin.Open(data)) << admin.Error();
    ASSERT_TRUE(admin.PutAccount(user));
  }
  const std::string first = noise(200'000, 1), second = noise(3'000'000, 2);
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  {
    test::Child server({"serve", "--data", data, "--port", "0", "--wait-interval", "0.01"}, true);
    int port = test::listening_port(server);
    ASSERT_GT(port, 0);
    WireClient c(port);
    ASSERT_EQ(c.Login(test::keys_of(user)), REPLY_OK);
    BackupWire w(c);
    c.SendFrame(5);
    ASSERT_EQ(c.ReadStatus(), REPLY_OK);
    def = c.ReadU32().value_or(0);
    auto started = w.StartBackup(def);
    ASSERT_EQ(started.first, REPLY_OK);
    chain = started.second;
    auto o = w.StartIncrement(def, chain);
    ASSERT_EQ(o.status, REPLY_OK);
    backup = o.backup;
    ASSERT_EQ(w.SendNames({"/first", "/second"}).size(), 2u);
    w.SendTasks({{server::ACTION_FULL}, {server::ACTION_FULL}});
    ASSERT_TRUE(w.SendBody(first));
    ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);

    // Half of the second file's stream; once the server has written part of it
    // to its temporary file, it is killed.
    test::Bytes stream = w.StreamBytes(second);
    c.Write(stream.data(), stream.size() / 2);
    std::string tmp = data + "/" + server::TEMP_DIR;
    test::eventually([&] { return largest_file(tmp) > 0; });
    ASSERT_GT(largest_file(tmp), 0) << "the upload reached the server's temporary file";
    server.Signal(SIGKILL);
    server.Wait();
  }
  // A file stored but never committed, as a kill between rename and commit leaves.
  std::string content = data + "/" + server::CONTENT_DIR;
  test::write_file(content + "/987654", "orphan");
  test::write_file(content + "/987654.sig", "orphan");

  test::Child again({"serve", "--data", data, "--port", "0"}, true);
  int port = test::listening_port(again);
  ASSERT_GT(port, 0);
  EXPECT_EQ(integrity(data + "/" + server::INDEX_FILE), "ok");
  EXPECT_EQ(test::entries_of(data + "/" + server::TEMP_DIR), std::vector<std::string>{});

  server::Store index;
  ASSERT_TRUE(index.Open(data, false));
  auto versions = index.VersionsOf(backup);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].path, "/first");
  server::ContentFiles files(data);
  EXPECT_EQ(test::read_file(files.Body(versions[0].content)), first);
  auto account = index.FindAccount(user.group, user.number);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->quota_used, first.size());
  EXPECT_EQ(body_bytes(content), first.size()) << "the quota counts exactly the bodies kept";

  // The restarted server stores the file that was cut off.
  WireClient c(port);
  ASSERT_EQ(c.Login(test::keys_of(user)), REPLY_OK);
  BackupWire w(c);
  ASSERT_EQ(w.Continue(def, chain, backup), REPLY_OK);
  auto answers = w.SendNames({"/first", "/second"});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, REPLY_IN_BACKUP);
  EXPECT_EQ(answers[1].status, REPLY_NO_COPY);
  w.SendTasks({{REPLY_IN_BACKUP}, {server::ACTION_FULL}});
  ASSERT_TRUE(w.SendBody(second));
  auto k = w.ReadConfirmation();
  EXPECT_EQ(k.status, REPLY_OK);
  EXPECT_EQ(k.quota_used, first.size() + second.size());
  if (!HasFailure()) test::remove_tree(data);
}

// What the start-up leaves in content/: the files of each content in the form the
// index keeps it (a run's whole bodies may lack the signature the next backup no
// longer needs), nothing else.
void expect_only_named_files(const std::string& data) {
  server::Store index;
  ASSERT_TRUE(index.Open(data, false));
  auto rows = index.Contents();
  ASSERT_TRUE(rows.has_value());
  std::set<std::string> allowed;
  for (const auto& r : *rows) {
    std::string id = std::to_string(r.id);
    if (r.base == 0) {
      EXPECT_TRUE(::access((data + "/content/" + id).c_str(), F_OK) == 0) << id;
      allowed.insert({id, id + ".sig"});
    } else {
      EXPECT_TRUE(::access((data + "/content/" + id + ".d").c_str(), F_OK) == 0) << id;
      allowed.insert(id + ".d");
    }
  }
  for (const auto& name : test::entries_of(data + "/" + server::CONTENT_DIR))
    EXPECT_EQ(allowed.count(name), 1u) << name << " is left over";
}

TEST(ServerRestartTest, KilledAtAnyPointOfKeepingDeltasLeavesEveryConfirmedVersionRestorable) {
  std::string data = test::make_temp_dir("brisko-restart-deltas");
  server::Account user = test::test_account(9, 4243);
  {
    server::Store admin;
    ASSERT_TRUE(admin.Open(data)) << admin.Error();
    ASSERT_TRUE(admin.PutAccount(user));
  }
  std::mt19937 gen(17);
  std::string file = noise(2'000'000, 5);
  std::map<uint64_t, std::string> confirmed;  // by backup: the bytes of /f in it
  uint32_t def = 0;
  uint64_t chain = 0;
  const int rounds = 12;
  for (int round = 0;; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::Child server({"serve", "--data", data, "--port", "0", "--wait-interval", "0.01"}, true);
    int port = test::listening_port(server);
    ASSERT_GT(port, 0);
    EXPECT_EQ(integrity(data + "/" + server::INDEX_FILE), "ok");
    WireClient c(port);
    ASSERT_EQ(c.Login(test::keys_of(user)), REPLY_OK);
    BackupWire w(c);
    // Every version confirmed before the last kill restores byte for byte.
    {
      server::Store index;
      ASSERT_TRUE(index.Open(data, false));
      for (const auto& [backup, bytes] : confirmed) {
        auto versions = index.VersionsOf(backup);
        ASSERT_EQ(versions.size(), 1u) << "backup " << backup;
        EXPECT_TRUE(test::RestoreWire(c).Whole(versions[0].id) == bytes) << "backup " << backup;
      }
    }
    if (round == rounds) break;
    if (round == 0) {
      c.SendFrame(5);
      ASSERT_EQ(c.ReadStatus(), REPLY_OK);
      def = c.ReadU32().value_or(0);
      chain = w.StartBackup(def).second;
      uint64_t backup = w.StartIncrement(def, chain).backup;
      ASSERT_EQ(w.SendNames({"/f"}).size(), 1u);
      w.SendTasks({{server::ACTION_FULL}});
      ASSERT_TRUE(w.SendBody(file));
      ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
      confirmed[backup] = file;
      continue;
    }
    // A changed file sent as a delta, the server killed at a random moment of its
    // storing: receiving, patching, turning the delta around, syncing, committing,
    // confirming, or later, before the replaced body is removed.
    uint64_t backup = w.StartIncrement(def, chain).backup;
    ASSERT_NE(backup, 0u);
    auto answers = w.SendNames({"/f"});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, REPLY_OK);
    file.replace(gen() % (file.size() - 6), 6, "CHANGE");
    std::string delta;
    ASSERT_EQ(BackupWire::Delta(answers[0].signature, file, answers[0].stored_size, &delta), 0);
    w.SendTasks({{server::ACTION_DELTA}});
    if (round % 3 == 0) {
      // Killed once the version is confirmed, before the replaced body is removed.
      ASSERT_TRUE(w.SendBody(delta));
      ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
      confirmed[backup] = file;
      server.Signal(SIGKILL);
      server.Wait();
      continue;
    }
    const auto delay = std::chrono::microseconds(gen() % 60'000);
    std::thread killer([&server, delay] {
      std::this_thread::sleep_for(delay);
      server.Signal(SIGKILL);
    });
    w.SendBody(delta);
    if (w.ReadConfirmation().status == REPLY_OK) confirmed[backup] = file;
    killer.join();
    server.Wait();
  }
  EXPECT_EQ(test::entries_of(data + "/" + server::TEMP_DIR), std::vector<std::string>{});
  expect_only_named_files(data);
  if (!HasFailure()) test::remove_tree(data);
}

}  // namespace
}  // namespace brisko
