// A task list stored behind the reading of its bodies: a client that sends every
// body before it reads a reply gets the same replies in the same order as one
// that waits for each; the quota keeps its meaning across items in flight; a slow
// index still gets the "still working" status; a connection cut in the middle
// keeps every confirmed version and indexes none whose body did not arrive whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/server.h"
#include "server/signing_writer.h"
#include "server/store_pipeline.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using server::ACTION_DELTA;
using server::ACTION_DIRECTORY;
using server::ACTION_FULL;
using server::ACTION_IDENTICAL;
using server::REPLY_SERVER_ERROR;
using test::BackupWire;
using test::noise;
using test::Confirmation;
using test::MemFile;
using test::Task;
using test::WireClient;

// Text-like bytes: compressible, so many of them fit in few stream bytes.
std::string text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(gen() % 1000) + " of some text\n";
  s.resize(n);
  return s;
}

TEST(SigningWriterTest, SignsWhatItWritesAsTheStoredSignatureDoes) {
  for (size_t size : {0, 1, 2047, 2048, 2049, 300'001}) {
    std::string body = noise(size, static_cast<uint32_t>(size));
    MemFile whole(body), expected;
    ASSERT_TRUE(server::write_signature(whole.get(), expected.get()));

    MemFile out, sig;
    server::SigningWriter w(out.get(), UINT64_MAX);
    // Odd pieces, across the signature's blocks.
    for (size_t at = 0, step = 1; at < body.size(); at += step, step = step * 3 + 1)
      ASSERT_TRUE(w.Write(reinterpret_cast<const uint8_t*>(body.data()) + at, std::min(step, body.size() - at)));
    ASSERT_TRUE(w.Finish(sig.get())) << size;
    EXPECT_EQ(out.Bytes(), body) << size;
    EXPECT_EQ(w.Size(), size);
    EXPECT_EQ(sig.Bytes(), expected.Bytes()) << size;
  }
}

TEST(SigningWriterTest, StopsAtItsCap) {
  MemFile out, sig;
  server::SigningWriter w(out.get(), 10);
  EXPECT_TRUE(w.Write(reinterpret_cast<const uint8_t*>("0123456789"), 10));
  EXPECT_FALSE(w.Write(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(w.Over());
  EXPECT_FALSE(w.Finish(sig.get())) << "a body cut at its cap is no body";
}

// A sink that refuses past its cap must say so however the bytes reach it: through
// the stream's buffer, or straight past it in one large write, which stdio counts
// wrongly when the sink answers with a negative count.
TEST(CappedSinkTest, AWriteRefusedPastTheCapFailsTheSink) {
  for (size_t size : {11, 8191, 8193, 100'000}) {
    MemFile out;
    server::CappedSink sink(out.get(), 10, /*drain=*/false);
    const std::string body(size, 'b');
    EXPECT_LE(std::fwrite(body.data(), 1, body.size(), sink.File()), body.size()) << size;
    EXPECT_FALSE(sink.Finish()) << size;
    EXPECT_TRUE(sink.Over()) << size;
    EXPECT_EQ(out.Bytes(), std::string(10, 'b')) << size;
  }
}

class StorePipelineTest : public test::ServerWithAccountsTest {
 protected:
  StorePipelineTest()
      : ServerWithAccountsTest("brisko-pipeline", test::test_account(7, 3001), test::test_account(7, 3002)) {
    options_.idle_timeout_ms = 20000;
    options_.wait_interval_ms = 60000;  // no "still working" unless a test asks for it
  }

  // Logged in, a full copy open: the client and its backup.
  std::unique_ptr<WireClient> Opened(uint32_t* def, uint64_t* chain, uint64_t* backup) {
    auto c = LoggedIn(user_);
    *def = NewDefinition(*c);
    BackupWire w(*c);
    OpenFull(w, *def, chain, backup);
    return c;
  }
};

// One item of a list: its name, action, body and the reply it must get.
struct Item {
  std::string name;
  uint8_t action;
  std::string body;   // sent when the action carries one
  uint8_t reply;      // 0: none
  std::string stored; // the content it must have after the list ("-": none)
};

TEST_F(StorePipelineTest, AllBodiesSentBeforeAnyReplyGetTheRepliesOfOneAtATime) {
  uint32_t def = 0;
  uint64_t chain = 0, full = 0;
  auto c = Opened(&def, &chain, &full);
  BackupWire w(*c);
  // A first backup gives the later one its bases.
  const std::string changing = noise(40'000, 1), same = text(30'000, 2);
  w.SendNames({"/base/changing", "/base/same"});
  w.SendTasks({{ACTION_FULL}, {ACTION_FULL}});
  ASSERT_TRUE(w.SendBody(changing));
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  ASSERT_TRUE(w.SendBody(same));
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);

  auto o = w.StartIncrement(def, chain);
  ASSERT_EQ(o.status, REPLY_OK);
  std::string changed = changing;
  changed.replace(20'000, 6, "CHANGE");
  std::vector<Item> items = {
      {"/base/", ACTION_DIRECTORY, "", REPLY_OK, ""},
      {"/base/changing", ACTION_DELTA, "", REPLY_OK, changed},
      {"/base/same", ACTION_IDENTICAL, "", REPLY_OK, same},
      {"/new-delta", ACTION_DELTA, noise(3000, 3), REPLY_SERVER_ERROR, "-"},
      {"/skipped", 100, "", 0, "-"},
      {"/not-a-folder", ACTION_DIRECTORY, "", REPLY_SERVER_ERROR, "-"},
      {"/big", ACTION_FULL, noise(700'000, 4), REPLY_OK, ""},       // past one chunk
      {"/big-text", ACTION_FULL, text(3'000'000, 5), REPLY_OK, ""},  // many chunks, few stream bytes
      {"/twice", ACTION_FULL, "first", REPLY_OK, "first"},
      {"/twice", ACTION_FULL, "second", REPLY_IN_BACKUP, "first"},
      {"/empty", ACTION_FULL, "", REPLY_OK, ""},
      {"/failed", 2, "", 0, "-"},
  };
  // More items than may be in flight at once, each a body of its own.
  for (int i = 0; i < 40; ++i)
    items.push_back({"/many/" + std::to_string(i), ACTION_FULL, noise(20'000 + 997 * i, 100 + i), REPLY_OK, ""});

  std::vector<std::string> names;
  std::vector<Task> tasks;
  for (auto& it : items) {
    names.push_back(it.name);
    tasks.push_back({it.action});
  }
  auto answers = w.SendNames(names);
  ASSERT_EQ(answers.size(), names.size());
  ASSERT_EQ(answers[1].status, REPLY_OK);
  std::string delta;
  ASSERT_EQ(BackupWire::Delta(answers[1].signature, changed, answers[1].stored_size, &delta), 0);
  items[1].body = delta;

  w.SendTasks(tasks);
  for (auto& it : items) {
    if (it.action == ACTION_FULL || it.action == ACTION_DELTA) {
      ASSERT_TRUE(w.SendBody(it.body)) << it.name;
    }
  }

  uint64_t used = changing.size() + same.size();
  const uint64_t base_content = Versions(full)["/base/changing"].content;
  uint64_t last_stamp = 0;
  for (auto& it : items) {
    if (it.reply == 0) continue;
    Confirmation k = w.ReadConfirmation();
    ASSERT_EQ(k.status, it.reply) << it.name;
    EXPECT_EQ(k.waits, 0) << it.name;
    if (k.status != REPLY_OK) continue;
    if (it.action == ACTION_FULL) used += it.body.size();
    // The changed version is kept whole, the one before it as a small delta.
    if (it.action == ACTION_DELTA)
      used += it.stored.size() - changing.size() + test::read_file(server_->Files().Delta(base_content)).size();
    EXPECT_EQ(k.quota_used, used) << it.name << ": the quota after this item and the ones before it";
    EXPECT_GE(k.end_stamp, last_stamp) << it.name;
    last_stamp = k.end_stamp;
  }
  // The next request is served in step.
  c->SendFrame(5);
  EXPECT_EQ(c->ReadStatus(), REPLY_OK);
  EXPECT_NE(c->ReadU32().value_or(0), 0u);

  auto v = Versions(o.backup);
  for (auto& it : items) {
    std::string want = it.stored.empty() ? it.body : it.stored;
    if (want == "-") {
      EXPECT_EQ(v.count(it.name), 0u) << it.name;
      continue;
    }
    ASSERT_EQ(v.count(it.name), 1u) << it.name;
    if (it.action == ACTION_DIRECTORY) continue;
    EXPECT_EQ(Content(v[it.name]), want) << it.name;
    EXPECT_EQ(v[it.name].size, want.size()) << it.name;
    // The stored signature is the one a read of the body makes.
    MemFile body(want), sig;
    ASSERT_TRUE(server::write_signature(body.get(), sig.get()));
    EXPECT_EQ(StoredSignature(v[it.name]), sig.Bytes()) << it.name;
  }
  EXPECT_EQ(v["/base/same"].content, Versions(full)["/base/same"].content);
  EXPECT_EQ(Used(user_), used);
  EXPECT_EQ(server_->Index().BackupEndStamp(o.backup), last_stamp);
  EXPECT_EQ(test::entries_of(server_->Files().TempDir()), std::vector<std::string>{});
}

TEST_F(StorePipelineTest, AnItemOverTheQuotaIsRefusedWhileEarlierOnesAreStillBeingStored) {
  StartServer(10'000);
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  auto c = Opened(&def, &chain, &backup);
  BackupWire w(*c);
  w.SendNames({"/a", "/b", "/c", "/d"});
  w.SendTasks({{ACTION_FULL}, {ACTION_FULL}, {ACTION_FULL}, {ACTION_FULL}});
  for (auto& body : {noise(6000, 1), noise(6000, 2), std::string("small"), noise(3996, 3)})
    ASSERT_TRUE(w.SendBody(body));
  std::vector<uint8_t> replies;
  std::vector<uint64_t> used;
  for (int i = 0; i < 4; ++i) {
    Confirmation k = w.ReadConfirmation();
    replies.push_back(k.status);
    used.push_back(k.quota_used);
  }
  EXPECT_EQ(replies, (std::vector<uint8_t>{REPLY_OK, REPLY_SERVER_ERROR, REPLY_OK, REPLY_SERVER_ERROR}));
  EXPECT_EQ(used[0], 6000u);
  EXPECT_EQ(used[2], 6005u);
  auto v = Versions(backup);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.count("/b"), 0u);
  EXPECT_EQ(Used(user_), 6005u);
}

TEST_F(StorePipelineTest, ASlowIndexGetsTheStillWorkingStatusBeforeTheRepliesInOrder) {
  options_.wait_interval_ms = 5;
  StartServer();
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  auto c = Opened(&def, &chain, &backup);
  BackupWire w(*c);
  w.SendNames({"/d/", "/d/one", "/d/two"});
  // Another process holds the index's write lock: nothing commits until it lets go.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE backups SET chain = chain;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  w.SendTasks({{ACTION_DIRECTORY}, {ACTION_FULL}, {ACTION_FULL}});
  ASSERT_TRUE(w.SendBody("one"));
  ASSERT_TRUE(w.SendBody(noise(500'000, 9)));
  EXPECT_EQ(c->ReadStatus(), REPLY_WAIT);
  EXPECT_EQ(c->ReadStatus(), REPLY_WAIT);
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  for (const char* name : {"/d/", "/d/one", "/d/two"}) EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK) << name;
  EXPECT_EQ(Versions(backup).size(), 3u);
}

TEST_F(StorePipelineTest, ACutConnectionKeepsWhatWasConfirmedAndIndexesNoPartOfABody) {
  uint32_t def = 0;
  uint64_t chain = 0, backup = 0;
  auto c = Opened(&def, &chain, &backup);
  std::vector<std::string> names, bodies;
  std::vector<Task> tasks;
  for (int i = 0; i < 30; ++i) {
    names.push_back("/f" + std::to_string(i));
    bodies.push_back(noise(50'000 + 1000 * i, 200 + i));
    tasks.push_back({ACTION_FULL});
  }
  BackupWire w(*c);
  ASSERT_EQ(w.SendNames(names).size(), names.size());
  w.SendTasks(tasks);
  const size_t whole = 20, confirmed = 5;
  for (size_t i = 0; i < whole; ++i) ASSERT_TRUE(w.SendBody(bodies[i]));
  for (size_t i = 0; i < confirmed; ++i) ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK) << names[i];
  test::Bytes cut = w.StreamBytes(bodies[whole]);
  c->Write(cut.data(), cut.size() / 2);
  c.reset();

  test::eventually([&] { return server_->ActiveConnections() == 0; });
  ASSERT_EQ(server_->ActiveConnections(), 0u);
  auto v = Versions(backup);
  uint64_t bytes = 0;
  for (size_t i = 0; i < confirmed; ++i) EXPECT_EQ(v.count(names[i]), 1u) << names[i] << " was confirmed";
  for (size_t i = 0; i < names.size(); ++i) {
    if (!v.count(names[i])) continue;
    EXPECT_LT(i, whole) << names[i] << ": its body never arrived whole";
    EXPECT_EQ(Content(v[names[i]]), bodies[i]);
    bytes += bodies[i].size();
  }
  EXPECT_EQ(Used(user_), bytes) << "the quota counts exactly what is indexed";
  EXPECT_EQ(test::entries_of(server_->Files().TempDir()), std::vector<std::string>{});
  // Every body has its file, and its signature a file of its own only when too large for the index.
  size_t files = 0;
  for (const auto& [name, version] : v) files += SignatureInIndex(version.content).empty() ? 2 : 1;
  EXPECT_EQ(test::entries_of(server_->Files().Dir()).size(), files) << "no content file the index does not name";
}

}  // namespace
}  // namespace brisko
