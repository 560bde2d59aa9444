// The server's backup requests through the raw client: full and incremental
// backups stored byte for byte, deltas applied to the version whose signature went
// out, the refusals of another account's ids and of items that do not match their
// answers, broken clients, and an upload cut off in the middle.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::BackupWire;
using test::noise;
using test::Bytes;
using test::Task;
using test::WireClient;
using server::ACTION_DELTA;
using server::ACTION_DIRECTORY;
using server::ACTION_FULL;
using server::ACTION_IDENTICAL;

class BackupOpsTest : public test::ServerWithAccountsTest {
 protected:
  // The fixture has two accounts in group 7, 2001 and 2002. The tests use the second to check that
  // one account cannot reach the other's ids.
  BackupOpsTest() : ServerWithAccountsTest("brisko-backup", test::test_account(7, 2001), test::test_account(7, 2002)) {
    options_.idle_timeout_ms = 10000;
    options_.wait_interval_ms = 5;
  }
};

TEST_F(BackupOpsTest, FullThenIncrementalStoresEveryPathByteForByte) {
  const std::string small = "x", mid = noise(5000, 1), big = noise(300'000, 2);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, full = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &full));
  // Names ending in "/" are folders and carry no body.
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/t/", ""},
                                         {"/t/empty", ""},
                                         {"/t/e/", ""},
                                         {"/t/sub/", ""},
                                         {"/t/sub/small", small},
                                         {"/t/sub/mid", mid},
                                         {"/t/big", big}}));

  auto stored = Versions(full);
  ASSERT_EQ(stored.size(), 7u);
  EXPECT_TRUE(stored["/t/e/"].is_dir);
  // A folder points at content id 0, because no bytes are stored for it.
  EXPECT_EQ(stored["/t/e/"].content, 0u);
  EXPECT_EQ(Content(stored["/t/empty"]), "");
  EXPECT_EQ(Content(stored["/t/sub/small"]), small);
  EXPECT_EQ(Content(stored["/t/sub/mid"]), mid);
  EXPECT_EQ(Content(stored["/t/big"]), big);
  EXPECT_EQ(stored["/t/big"].size, big.size());
  EXPECT_EQ(stored["/t/big"].attributes, 0x20u);
  EXPECT_EQ(stored["/t/big"].mtime, 1700000000u);
  auto account = server_->Index().FindAccount(user_.group, user_.number);
  // 1 + 5000 + 300000 = 305001 bytes: the folders and the empty file add nothing.
  EXPECT_EQ(account->quota_used, small.size() + mid.size() + big.size()) << "the quota counts stored bytes";

  // Incremental: small unchanged, mid changed, big deleted, one new file.
  std::string mid2 = mid;
  mid2.replace(2500, 10, "0123456789");
  const std::string added = noise(7000, 3);
  auto o = w.StartIncrement(def, chain);
  ASSERT_EQ(o.status, REPLY_OK);
  EXPECT_GT(o.backup, full);
  // Compared with the full backup, "/t/e/" and "/t/big" are left out, which is how their deletion
  // is sent. "/t/new" is the added file.
  std::vector<std::string> names = {"/t/", "/t/empty", "/t/sub/", "/t/sub/small", "/t/sub/mid", "/t/new"};
  auto answers = w.SendNames(names);
  ASSERT_EQ(answers.size(), names.size());
  EXPECT_EQ(answers[0].status, REPLY_DIRECTORY);
  EXPECT_EQ(answers[1].status, REPLY_OK);
  EXPECT_EQ(answers[1].stored_size, 0u);
  EXPECT_EQ(answers[3].status, REPLY_OK);
  EXPECT_EQ(answers[3].stored_size, 1u);
  EXPECT_EQ(answers[4].status, REPLY_OK);
  EXPECT_EQ(answers[4].stored_size, mid.size());
  // A name with no earlier version gets no signature, so its task can only send the whole file.
  EXPECT_EQ(answers[5].status, REPLY_NO_COPY);
  // The signature is librsync's MD4 one: blocks of 2048 bytes, sums of 8.
  const std::string& sig = answers[4].signature;
  ASSERT_GE(sig.size(), 12u);
  EXPECT_EQ(sig.substr(0, 12), std::string("\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x08", 12));
  // 5000 bytes at 2048 per block make 3 blocks (2048, 2048 and 904). Each block takes 12 bytes
  // after the 12-byte header checked above.
  EXPECT_EQ(sig.size(), 12 + 3 * 12u) << "three blocks of 5000 bytes";

  std::string same, delta, unused;
  // `Delta` gives 1 when the body matches the signature and 0 when a delta had to be built. Only
  // the changed "/t/sub/mid" gets 0 here.
  ASSERT_EQ(BackupWire::Delta(answers[1].signature, "", 0, &unused), 1);
  ASSERT_EQ(BackupWire::Delta(answers[3].signature, small, 1, &same), 1);
  ASSERT_EQ(BackupWire::Delta(sig, mid2, static_cast<uint32_t>(mid.size()), &delta), 0);
  // The tasks follow the order of `names`. The identical task for "/t/sub/small" also carries new
  // attributes and mtime, checked against the stored version further on.
  w.SendTasks({{ACTION_DIRECTORY}, {ACTION_IDENTICAL}, {ACTION_DIRECTORY}, {ACTION_IDENTICAL, 0x21, 99},
               {ACTION_DELTA}, {ACTION_FULL}});
  std::vector<test::Confirmation> ks;
  // Only the delta task and the full task are followed by a body, and every item is confirmed in
  // order. Reading each confirmation after its body keeps the exchange in step.
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 4) {
      ASSERT_TRUE(w.SendBody(delta));
    }
    if (i == 5) {
      ASSERT_TRUE(w.SendBody(added));
    }
    ks.push_back(w.ReadConfirmation());
    EXPECT_EQ(ks.back().status, REPLY_OK) << names[i];
  }
  // The changed file is kept whole and the version before it as a small delta; an
  // identical one adds nothing.
  const std::string reverse = test::read_file(server_->Files().Delta(stored["/t/sub/mid"].content));
  EXPECT_GT(reverse.size(), 10u);
  EXPECT_LT(reverse.size(), 2100u) << "about the one block the change touched";
  // "/t/big" still counts because the full backup holds it. "/t/sub/small" counts once, since the
  // identical version shares its content.
  EXPECT_EQ(ks.back().quota_used, small.size() + reverse.size() + big.size() + mid2.size() + added.size())
      << "the quota counts the bytes kept";
  EXPECT_EQ(ks.back().quota_total, user_.quota_total);

  auto inc = Versions(o.backup);
  EXPECT_EQ(inc.size(), names.size());
  EXPECT_EQ(inc.count("/t/big"), 0u) << "a deleted file is not in the later backup";
  EXPECT_EQ(Content(inc["/t/sub/mid"]), mid2);
  EXPECT_EQ(Content(inc["/t/new"]), added);
  EXPECT_EQ(Content(inc["/t/sub/small"]), small);
  EXPECT_EQ(inc["/t/sub/small"].content, stored["/t/sub/small"].content) << "identical: the same content";
  EXPECT_EQ(inc["/t/sub/small"].attributes, 0x21u);
  EXPECT_EQ(inc["/t/sub/small"].mtime, 99u);
  // The full backup still yields the old bytes of "/t/sub/mid", rebuilt from the reverse delta.
  EXPECT_EQ(Content(Versions(full)["/t/sub/mid"]), mid) << "the earlier version stays as it was";
  EXPECT_EQ(server_->Index().BackupEndStamp(o.backup), ks.back().end_stamp);
}

// A small signature is kept in its content's index row, a large one in its own
// file; one an older server left in a file (its row without one) is answered from
// the file. Each answer carries the signature a read of the body makes.
TEST_F(BackupOpsTest, SignaturesAreAnsweredFromTheIndexOrFromTheirFile) {
  struct Case {
    const char* name;
    std::string body;
    bool in_file;        // where the server keeps it
    bool moved_to_file;  // then put where an older server kept it
  } cases[] = {
      {"/small", noise(3000, 1), false, false},
      {"/empty", "", false, false},
      {"/at-the-limit", noise(84 * 2048, 2), false, false},
      {"/past-the-limit", noise(84 * 2048 + 1, 3), true, false},
      {"/older", noise(3000, 4), false, true},
  };
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, full = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &full));
  test::WholeFiles items;
  for (const Case& k : cases) items.push_back({k.name, k.body});
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, items));

  auto stored = Versions(full);
  std::vector<std::string> names;
  for (const Case& k : cases) {
    const uint64_t content = stored[k.name].content;
    test::MemFile body(k.body), sig;
    // The expected signature is computed from the same body with the server's own routine, so the
    // comparison is byte for byte.
    ASSERT_TRUE(server::write_signature(body.get(), sig.get()));
    EXPECT_EQ(SignatureInIndex(content), k.in_file ? "" : sig.Bytes()) << k.name;
    EXPECT_EQ(::access(server_->Files().Signature(content).c_str(), F_OK) == 0, k.in_file) << k.name;
    if (k.moved_to_file) {
      test::write_file(server_->Files().Signature(content), sig.Bytes());
      // With the column set to NULL, only the file is left, which is the layout the test calls an
      // older server's.
      ASSERT_TRUE(EditIndex("UPDATE contents SET signature = NULL WHERE id = " + std::to_string(content) + ";"));
    }
    names.push_back(k.name);
  }

  ASSERT_EQ(w.StartIncrement(def, chain).status, REPLY_OK);
  auto answers = w.SendNames(names);
  ASSERT_EQ(answers.size(), names.size());
  std::vector<Task> tasks;
  for (size_t i = 0; i < names.size(); ++i) {
    test::MemFile body(cases[i].body), sig;
    ASSERT_TRUE(server::write_signature(body.get(), sig.get()));
    EXPECT_EQ(answers[i].status, REPLY_OK) << names[i];
    EXPECT_EQ(answers[i].signature, sig.Bytes()) << names[i];
    // Every item is answered as identical, so no bodies follow and each confirmation is read
    // directly.
    tasks.push_back({ACTION_IDENTICAL});
  }
  w.SendTasks(tasks);
  for (const auto& name : names) EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK) << name;
}

// An index made before signatures were kept in its rows gains the column at the
// start, and the signature files of its contents are answered as before.
TEST_F(BackupOpsTest, AnIndexWithoutSignaturesInItsRowsIsUpgradedAndItsFilesServe) {
  const std::string bytes = noise(3000, 5);
  uint32_t def = 0;
  uint64_t chain = 0, full = 0;
  {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    def = NewDefinition(*c);
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &full));
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/f", bytes}}));
  }
  const uint64_t content = Versions(full)["/f"].content;
  const std::string sig = SignatureInIndex(content);
  ASSERT_FALSE(sig.empty());
  // The server is stopped before the index is altered, so the schema change happens while no
  // session holds it.
  server_.reset();
  test::write_file(server::ContentFiles(data_).Signature(content), sig);
  // Removing the column leaves the signature only in the file written just above, so the later
  // answer can come from nowhere else.
  ASSERT_TRUE(EditIndex("ALTER TABLE contents DROP COLUMN signature;"));

  ASSERT_NO_FATAL_FAILURE(StartServer());
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  const uint64_t inc = w.StartIncrement(def, chain).backup;
  ASSERT_NE(inc, 0u);
  auto answers = w.SendNames({"/f"});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, REPLY_OK);
  EXPECT_EQ(answers[0].signature, sig);
  std::string delta;
  // 3000 is the stored size of "/f", and the four appended bytes make the delta non-empty.
  ASSERT_EQ(BackupWire::Delta(answers[0].signature, bytes + "more", 3000, &delta), 0);
  w.SendTasks({{ACTION_DELTA}});
  ASSERT_TRUE(w.SendBody(delta));
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  auto latest = Versions(inc);
  ASSERT_EQ(latest.count("/f"), 1u);
  EXPECT_EQ(Content(latest["/f"]), bytes + "more");
  EXPECT_FALSE(SignatureInIndex(latest["/f"].content).empty()) << "the new version's is kept in its row";
}

TEST_F(BackupOpsTest, BodiesDeflatedOnSeveralCoresAreStoredByteForByte) {
  std::string text;
  while (text.size() < 700'000) text += "copia remota de un fichero grande " + std::to_string(text.size()) + "\n";
  const std::string noise = test::noise(500'000, 4);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint64_t chain = 0, full = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, NewDefinition(*c), &chain, &full));
  const std::vector<std::string> bodies = {text, noise, "", "x"};
  std::vector<std::string> names = {"/p/text", "/p/noise", "/p/empty", "/p/one"};
  ASSERT_EQ(w.SendNames(names).size(), names.size());
  w.SendTasks(std::vector<Task>(names.size(), Task{ACTION_FULL}));
  for (const std::string& b : bodies) {
    // Chunks of 64 KiB split the 700000-byte text into 11 pieces, 700000 / 65536 rounded up, which
    // are deflated in parallel.
    ASSERT_TRUE(w.SendBodyParallel(b, 64 * 1024));
    EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  }
  auto stored = Versions(full);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(Content(stored[names[i]]) == bodies[i]) << names[i];
}

TEST_F(BackupOpsTest, ADeltaIsAppliedToTheVersionWhoseSignatureWentOut) {
  // Blocks swapped, and a version stored in a later backup of another session
  // between the signature and the delta: the delta still applies to the first.
  std::string a = noise(2048, 4), b = noise(2048, 5);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, full = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &full));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/f", a + b}}));

  auto o = w.StartIncrement(def, chain);
  ASSERT_EQ(o.status, REPLY_OK);
  auto answers = w.SendNames({"/f"});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, REPLY_OK);
  std::string delta;
  ASSERT_EQ(BackupWire::Delta(answers[0].signature, b + a, 4096, &delta), 0) << "swapped blocks differ";

  {
    auto other = LoggedIn(user_);
    BackupWire w2(*other);
    // The second session opens a later incremental backup on the same chain and stores its own
    // full "/f" there, while the first session's delta is still unsent.
    auto o2 = w2.StartIncrement(def, chain);
    ASSERT_EQ(o2.status, REPLY_OK);
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w2, {{"/g", "other"}}));
    auto ans = w2.SendNames({"/f"});
    ASSERT_EQ(ans.size(), 1u);
    w2.SendTasks({{ACTION_FULL}});
    ASSERT_TRUE(w2.SendBody("a newer version"));
    ASSERT_EQ(w2.ReadConfirmation().status, REPLY_OK);
  }

  w.SendTasks({{ACTION_DELTA}});
  ASSERT_TRUE(w.SendBody(delta));
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  // The result is `b` + `a`, which only the first version, `a` + `b`, could have produced.
  EXPECT_EQ(Content(Versions(o.backup)["/f"]), b + a);
}

TEST_F(BackupOpsTest, IdsOfAnotherAccountOrDefinitionAreRefused) {
  auto mine = LoggedIn(user_);
  BackupWire w(*mine);
  uint32_t def = NewDefinition(*mine);
  uint32_t def2 = NewDefinition(*mine);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  auto theirs = LoggedIn(other_);
  BackupWire t(*theirs);
  uint32_t their_def = NewDefinition(*theirs);
  uint64_t their_chain = 0, their_backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(t, their_def, &their_chain, &their_backup));

  EXPECT_EQ(w.StartBackup(their_def).first, server::REPLY_SERVER_ERROR) << "another account's definition";
  EXPECT_EQ(w.StartBackup(0).first, server::REPLY_SERVER_ERROR) << "no definition";
  EXPECT_EQ(w.StartBackup(def, their_chain).first, server::REPLY_SERVER_ERROR) << "replacing another's copy";
  // A chain id that no longer exists is accepted, but one that belongs to another account is
  // refused.
  EXPECT_EQ(w.StartBackup(def, 987654).first, REPLY_OK) << "replacing a copy that is gone";
  EXPECT_EQ(w.StartIncrement(their_def, their_chain).status, server::REPLY_SERVER_ERROR);
  EXPECT_EQ(w.StartIncrement(def, their_chain).status, server::REPLY_SERVER_ERROR);
  EXPECT_EQ(w.StartIncrement(def2, chain).status, server::REPLY_SERVER_ERROR) << "a chain of another definition";
  EXPECT_EQ(w.Continue(their_def, their_chain, their_backup), server::REPLY_SERVER_ERROR);
  EXPECT_EQ(w.Continue(def, chain, their_backup), server::REPLY_SERVER_ERROR);
  EXPECT_EQ(w.Continue(def, chain, backup, their_chain), server::REPLY_SERVER_ERROR);
  EXPECT_EQ(w.Continue(def, chain, backup), REPLY_OK);

  // After the refusals the session still serves, and the other account's copy
  // holds nothing of this one.
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/mine", "mine"}}));
  EXPECT_TRUE(Versions(their_backup).empty());
}

// Another connection on the index (here the test's own), held across a request.
class IndexHolder {
 public:
  explicit IndexHolder(const std::string& data) {
    // The holder opens its own connection to the same index file, so its locks and schema changes
    // act on the server's data as another process's would.
    sqlite3_open((data + "/" + server::INDEX_FILE).c_str(), &db_);
    sqlite3_busy_timeout(db_, test::INDEX_WAIT_MS);
  }
  ~IndexHolder() { sqlite3_close(db_); }
  IndexHolder(const IndexHolder&) = delete;
  IndexHolder& operator=(const IndexHolder&) = delete;
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // `Count` returns -1 when the query cannot be prepared or yields no row, so a broken query never
  // looks like a real count.
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// An index that is busy past its wait or fails says nothing of whose the ids are:
// the opening is left without a status (the client takes that for a failed
// exchange and tries again), never refused as if the copy were not the account's.
// Once the index works again the same requests open, and a foreign chain is still
// refused.
TEST_F(BackupOpsTest, AnIndexThatFailsLeavesAnOpeningUnansweredNotRefused) {
  // A busy wait of 100 ms makes a locked index fail quickly instead of holding each request for
  // long.
  options_.index_busy_timeout_ms = 100;
  ASSERT_NO_FATAL_FAILURE(StartServer());
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(DefinitionWithFullCopy(&def, &chain, &backup));
  struct Request {
    const char* what;
    std::function<std::optional<uint8_t>(BackupWire&)> send;
  } requests[] = {
      {"op 10", [&](BackupWire& w) { return w.StartBackup(def, chain).first; }},
      {"op 11", [&](BackupWire& w) { return w.StartIncrement(def, chain).status; }},
      {"op 13", [&](BackupWire& w) { return w.Continue(def, chain, backup); }},
  };
  struct Fault {
    const char* what;
    const char* begin;
    const char* end;
    bool blocks_reads;
  } faults[] = {
      {"another process holds the write lock", "BEGIN IMMEDIATE; UPDATE backups SET chain = chain;", "ROLLBACK;",
       false},
      {"the index lacks a table", "ALTER TABLE definitions RENAME TO held_aside;",
       "ALTER TABLE held_aside RENAME TO definitions;", true},
  };
  IndexHolder holder(data_);
  const int64_t chains_before = holder.Count("SELECT COUNT(*) FROM chains;");
  const int64_t backups_before = holder.Count("SELECT COUNT(*) FROM backups;");
  for (const Fault& f : faults) {
    ASSERT_TRUE(holder.Exec(f.begin)) << f.what;
    for (const Request& r : requests) {
      if (std::string(r.what) == "op 13" && !f.blocks_reads) continue;  // a read waits for no writer
      auto c = LoggedIn(user_);
      BackupWire w(*c);
      // `std::nullopt` means no status byte came back at all, which is different from a refusal
      // status.
      EXPECT_EQ(r.send(w), std::nullopt) << f.what << ", " << r.what << ": no status at all";
      EXPECT_TRUE(c->SeesClose()) << f.what << ", " << r.what;
    }
    ASSERT_TRUE(holder.Exec(f.end)) << f.what;
  }
  EXPECT_EQ(holder.Count("SELECT COUNT(*) FROM chains;"), chains_before) << "nothing was made meanwhile";
  EXPECT_EQ(holder.Count("SELECT COUNT(*) FROM backups;"), backups_before);
  EXPECT_FALSE(log_.Has("refused")) << "a failure is never logged as a refusal";
  // Two requests under the lock and three under the missing table make at least five failed
  // openings.
  EXPECT_GE(log_.Count("not opened: "), 5u);

  auto c = LoggedIn(user_);
  BackupWire w(*c);
  EXPECT_EQ(w.Continue(def, chain, backup), REPLY_OK);
  EXPECT_EQ(w.StartIncrement(def, chain).status, REPLY_OK);
  // Once the index works again, a chain id the index does not hold is still refused.
  EXPECT_EQ(w.StartIncrement(def, chain + 1000).status, server::REPLY_SERVER_ERROR) << "a chain it does not hold";
  EXPECT_EQ(w.StartBackup(def, chain).first, REPLY_OK);
}

// A session that waited for the index's lock after its client had given up (its
// reply time-out is shorter than the wait) opens nothing once the lock is free.
TEST_F(BackupOpsTest, AnOpeningWhoseClientLeftWhileItWaitedMakesNothing) {
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(DefinitionWithFullCopy(&def, &chain, &backup));
  IndexHolder holder(data_);
  const int64_t chains_before = holder.Count("SELECT COUNT(*) FROM chains;");
  const int64_t backups_before = holder.Count("SELECT COUNT(*) FROM backups;");
  ASSERT_TRUE(holder.Exec("BEGIN IMMEDIATE; UPDATE backups SET chain = chain;"));
  for (uint8_t command : {server::CMD_START_BACKUP, server::CMD_START_INCREMENT}) {
    auto c = LoggedIn(user_);
    // The 12 bytes are the definition id as 4 bytes and the chain id as 8 bytes, both
    // little-endian.
    Bytes p(12);
    put_u32le(p.data(), def);
    put_u64le(p.data() + 4, chain);
    // The client `c` is destroyed at the end of each pass, so the connection closes while the
    // server still waits for the lock.
    c->SendFrame(command, p);
    // The client gives up and goes while the server still waits for the lock.
  }
  // The lock is held for 200 ms, twice the wait the earlier test set, before it is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(holder.Exec("COMMIT;"));
  ASSERT_TRUE(test::eventually([&] { return server_->ActiveConnections() == 0; }));
  EXPECT_EQ(holder.Count("SELECT COUNT(*) FROM chains;"), chains_before);
  EXPECT_EQ(holder.Count("SELECT COUNT(*) FROM backups;"), backups_before);
  // One log line is expected for each of the two start commands.
  EXPECT_EQ(log_.Count("nobody waits for the answer any more"), 2u);
}

TEST_F(BackupOpsTest, ItemsThatDoNotMatchTheirAnswerAreRefusedAndTheNextOneIsStored) {
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/held", "held"}}));

  struct Case {
    const char* fault;
    std::string name;
    uint8_t action;
    bool body;
    // For the last three cases nothing is read back before "/next", because the server sends no
    // confirmation for them.
    uint8_t status;  // 0: nothing comes back
  } cases[] = {
      {"a delta with no stored version", "/new1", ACTION_DELTA, true, server::REPLY_SERVER_ERROR},
      {"identical with no stored version", "/new2", ACTION_IDENTICAL, false, server::REPLY_SERVER_ERROR},
      {"a file as a folder", "/new3", ACTION_DIRECTORY, false, server::REPLY_SERVER_ERROR},
      {"a folder as a whole file", "/dir/", ACTION_FULL, true, server::REPLY_SERVER_ERROR},
      {"already in this backup", "/held", ACTION_FULL, true, server::REPLY_SERVER_ERROR},
      {"an item the client could not open", "/new4", 100, false, 0},
      {"an item the client failed", "/new5", 2, false, 0},
      {"an unknown action", "/new6", 77, false, 0},
  };
  for (const auto& k : cases) {
    auto answers = w.SendNames({k.name, "/next"});
    ASSERT_EQ(answers.size(), 2u) << k.fault;
    w.SendTasks({{k.action}, {ACTION_FULL}});
    // A body announced by the task is sent even when the item will be refused. Its bytes still
    // have to be read off the connection for "/next" to follow in step.
    if (k.body) {
      ASSERT_TRUE(w.SendBody(noise(20000, 6))) << k.fault;
    }
    if (k.status) {
      EXPECT_EQ(w.ReadConfirmation().status, k.status) << k.fault;
    }
    ASSERT_TRUE(w.SendBody("next")) << k.fault;
    EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK) << k.fault << ": the connection stays in step";
    // Each round's "/next" is a new backup's, so it can be stored again.
    auto o = w.StartIncrement(def, chain);
    ASSERT_EQ(o.status, REPLY_OK);
    // "/held" is stored again in each new backup, so the "already in this backup" case finds it in
    // the backup being written.
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/held", "held"}}));
  }

  // A delta that is none: refused after it is read, and the session goes on.
  auto o = w.StartIncrement(def, chain);
  ASSERT_EQ(o.status, REPLY_OK);
  auto base = w.SendNames({"/held", "/after"});
  ASSERT_EQ(base.size(), 2u);
  ASSERT_EQ(base[0].status, REPLY_OK);
  w.SendTasks({{ACTION_DELTA}, {ACTION_FULL}});
  // Random bytes sent as a delta are not a valid delta. The server refuses them only after reading
  // them, so "/after" still lines up.
  ASSERT_TRUE(w.SendBody(noise(3000, 10)));
  EXPECT_EQ(w.ReadConfirmation().status, server::REPLY_SERVER_ERROR);
  ASSERT_TRUE(w.SendBody("after"));
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  // The refused delta leaves no version of "/held" in this backup.
  EXPECT_EQ(Versions(o.backup).count("/held"), 0u);

  // A name twice in one block: the second is already in this backup when it comes.
  auto answers = w.SendNames({"/twice", "/twice"});
  ASSERT_EQ(answers.size(), 2u);
  w.SendTasks({{ACTION_FULL}, {ACTION_FULL}});
  ASSERT_TRUE(w.SendBody("one"));
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  ASSERT_TRUE(w.SendBody("two"));
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_IN_BACKUP);
}

TEST_F(BackupOpsTest, AContinuedBackupAnswersNineForWhatItHolds) {
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/d/", ""}, {"/d/a", "a"}}));
  // Dropping the client ends the first session, so the continuation starts on a fresh connection.
  c.reset();

  auto again = LoggedIn(user_);
  BackupWire w2(*again);
  ASSERT_EQ(w2.Continue(def, chain, backup), REPLY_OK);
  auto answers = w2.SendNames({"/d/", "/d/a", "/d/b"});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, REPLY_IN_BACKUP);
  EXPECT_EQ(answers[1].status, REPLY_IN_BACKUP);
  EXPECT_EQ(answers[2].status, REPLY_NO_COPY);
  // The two held items get task 9 and no body, so the single body that follows belongs to "/d/b".
  w2.SendTasks({{9}, {9}, {ACTION_FULL}});
  ASSERT_TRUE(w2.SendBody("b"));
  EXPECT_EQ(w2.ReadConfirmation().status, REPLY_OK);
  EXPECT_EQ(Versions(backup).size(), 3u);
}

TEST_F(BackupOpsTest, AWholeFileOverTheQuotaIsReadAndRefused) {
  // The account's quota here is 10000 bytes. After the 6000 bytes of "/fits", a second 6000 would
  // reach 12000.
  StartServer(10000);
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/fits", noise(6000, 7)}}));
  auto answers = w.SendNames({"/too-big", "/small"});
  ASSERT_EQ(answers.size(), 2u);
  w.SendTasks({{ACTION_FULL}, {ACTION_FULL}});
  ASSERT_TRUE(w.SendBody(noise(6000, 8)));
  EXPECT_EQ(w.ReadConfirmation().status, server::REPLY_SERVER_ERROR);
  ASSERT_TRUE(w.SendBody("small"));
  auto k = w.ReadConfirmation();
  EXPECT_EQ(k.status, REPLY_OK);
  // 6000 bytes of "/fits" plus the five of "small" make 6005. The refused body adds nothing.
  EXPECT_EQ(k.quota_used, 6005u);
  EXPECT_EQ(k.quota_total, 10000u);
}

TEST_F(BackupOpsTest, WhileItStoresTheServerSaysItIsStillWorking) {
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_EQ(w.SendNames({"/slow"}).size(), 1u);
  // Another process holds the index's write lock: storing lasts until it lets go.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE backups SET chain = chain;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  w.SendTasks({{ACTION_FULL}});
  ASSERT_TRUE(w.SendBody("slow"));
  // While the write lock is held, the server keeps sending wait statuses instead of staying silent
  // until it can store.
  EXPECT_EQ(c->ReadStatus(), REPLY_WAIT);
  EXPECT_EQ(c->ReadStatus(), REPLY_WAIT);
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  EXPECT_EQ(Content(Versions(backup)["/slow"]), "slow");
}

TEST_F(BackupOpsTest, BrokenRequestsCloseTheConnection) {
  // The leading "/" makes the name one byte longer than `NAME_MAX_BYTES`.
  std::string long_name = "/" + std::string(server::NAME_MAX_BYTES, 'n');
  struct Case {
    const char* fault;
    std::function<void(WireClient&, BackupWire&)> send;
  } cases[] = {
      {"65 names", [](WireClient&, BackupWire& w) { w.SendNames(std::vector<std::string>(65, "/a")); }},
      {"a name of 260 bytes", [&](WireClient&, BackupWire& w) { w.SendNames({long_name}); }},
      {"an empty name",
       [](WireClient& c, BackupWire&) {
         // A count of 1 followed by only a NUL byte gives one name of zero length.
         Bytes p = test::u32_bytes(1);
         p.push_back(0);
         c.SendFrame(server::CMD_SEND_NAMES, p);
       }},
      {"a count above the names",
       [](WireClient& c, BackupWire&) {
         // The count claims two names, but the payload holds one.
         Bytes p = test::u32_bytes(2);
         p.insert(p.end(), {'/', 'a', 0});
         c.SendFrame(server::CMD_SEND_NAMES, p);
       }},
      {"a task list with no block", [](WireClient&, BackupWire& w) { w.SendTasks({{ACTION_FULL}}); }},
      {"a task list of another length",
       [](WireClient&, BackupWire& w) {
         w.SendNames({"/a"});
         w.SendTasks({{ACTION_FULL}, {ACTION_FULL}});
       }},
      {"a start of the wrong length",
       [](WireClient& c, BackupWire&) { c.SendFrame(server::CMD_START_INCREMENT, Bytes(11)); }},
  };
  for (const auto& k : cases) {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    uint32_t def = NewDefinition(*c);
    uint64_t chain = 0, backup = 0;
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
    k.send(*c, w);
    EXPECT_TRUE(c->SeesClose()) << k.fault;
  }
}

TEST_F(BackupOpsTest, AnUploadCutOffLeavesNoVersionAndNoTemporaryFile) {
  auto c = LoggedIn(user_);
  BackupWire w(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/kept", "kept"}}));
  w.SendNames({"/cut"});
  w.SendTasks({{ACTION_FULL}});
  // Half a stream's first block, then the connection goes.
  Bytes head = test::u32_bytes(16384);
  c->SendField(head);
  c->Write(Bytes(5000, 0x5a));
  c.reset();

  // The server goes on serving; the cut session ends on its own thread.
  auto later = LoggedIn(user_);
  // A request from a new session answered with OK shows the server still serves while the cut
  // session ends.
  later->SendFrame(5);
  ASSERT_EQ(later->ReadStatus(), REPLY_OK);
  // One active connection means only `later` remains, so the cut session has ended.
  ASSERT_TRUE(test::eventually([&] { return server_->ActiveConnections() == 1; }));
  auto v = Versions(backup);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.count("/cut"), 0u);
  // Only the four bytes of "kept" count, and the cut upload added nothing to the quota.
  EXPECT_EQ(server_->Index().FindAccount(user_.group, user_.number)->quota_used, 4u);
  EXPECT_EQ(test::entries_of(server_->Files().TempDir()), std::vector<std::string>{}) << "tmp/ is empty again";
}

}  // namespace
}  // namespace brisko
