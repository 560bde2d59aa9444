// The server's start-up check of the stored bodies: a body the index names that is
// missing or has another size (a power cut, a disk fault, a hand in the data
// folder) takes its versions out of the index into the quarantine, with a line in
// the log and its bytes off the quota; the rest is served as before and the next
// backup sends the lost files again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::BackupWire;
using test::WireClient;

class ContentCheckTest : public test::ServerWithAccountsTest {
 protected:
  ContentCheckTest() : ServerWithAccountsTest("brisko-check", test::test_account(6, 60), test::test_account(6, 61)) {
    options_.wait_interval_ms = 5;
  }
  void AddCommands(server::BackupServer& s) override { server::add_restore_commands(s); }
};

TEST_F(ContentCheckTest, BodiesMissingOrCutAreQuarantinedWithTheirVersionsAndSentAgain) {
  // keep is large enough for its signature to have a file; the others' are in the index.
  const std::string keep(200'000, 'k'), gone(2000, 'g'), cut(3000, 'c');
  uint32_t def = 0;
  uint64_t chain = 0, full = 0, inc = 0;
  {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    def = NewDefinition(*c);
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &full));
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/d/", ""}, {"/d/keep", keep}, {"/d/gone", gone}, {"/d/cut", cut}}));
    // The next backup keeps "gone" as it was: two versions name its body.
    inc = w.StartIncrement(def, chain).backup;
    ASSERT_NE(inc, 0u);
    auto answers = w.SendNames({"/d/gone"});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, REPLY_OK);
    w.SendTasks({{server::ACTION_IDENTICAL}});
    ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  }
  auto before = Versions(full);
  const uint64_t gone_version = before["/d/gone"].id;
  ASSERT_EQ(Used(user_), keep.size() + gone.size() + cut.size());
  server_.reset();
  server::ContentFiles files(data_);
  ASSERT_EQ(::unlink(files.Body(before["/d/gone"].content).c_str()), 0);
  ASSERT_EQ(::truncate(files.Body(before["/d/cut"].content).c_str(), 10), 0);
  // A signature is not synced: one a power cut cut short goes, its body stays.
  ASSERT_EQ(::truncate(files.Signature(before["/d/keep"].content).c_str(), 12), 0);

  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(log_.Count("quarantined version"), 3u) << "two of gone, one of cut";
  EXPECT_TRUE(log_.Has("/d/cut (backup " + std::to_string(full) + "): content/"));
  EXPECT_TRUE(log_.Has("size 10 instead of 3000"));
  auto after = Versions(full);
  EXPECT_EQ(after.count("/d/gone"), 0u);
  EXPECT_EQ(after.count("/d/cut"), 0u);
  ASSERT_EQ(after.count("/d/keep"), 1u);
  EXPECT_EQ(Content(after["/d/keep"]), keep);
  EXPECT_TRUE(Versions(inc).empty());
  EXPECT_EQ(Used(user_), keep.size()) << "the lost bytes leave the quota";
  EXPECT_EQ(test::entries_of(data_ + "/" + server::QUARANTINE_DIR).size(), 1u) << "the cut body";
  EXPECT_TRUE(log_.Has("signature of content " + std::to_string(before["/d/keep"].content) + " removed"));
  EXPECT_NE(::access(files.Signature(before["/d/keep"].content).c_str(), F_OK), 0);

  auto c = LoggedIn(user_);
  c->SendFrame(51, test::u64_bytes(gone_version));
  EXPECT_EQ(c->ReadStatus(), REPLY_NO_COPY) << "a quarantined version is no longer restored";

  // The next backup finds no stored copy of the lost files and sends them whole.
  BackupWire w(*c);
  uint64_t next = w.StartIncrement(def, chain).backup;
  ASSERT_NE(next, 0u);
  auto answers = w.SendNames({"/d/keep", "/d/gone", "/d/cut"});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, REPLY_NO_COPY) << "no signature to build on";
  EXPECT_EQ(answers[1].status, REPLY_NO_COPY);
  EXPECT_EQ(answers[2].status, REPLY_NO_COPY);
  w.SendTasks({{server::ACTION_FULL}, {server::ACTION_FULL}, {server::ACTION_FULL}});
  ASSERT_TRUE(w.SendBody(keep));
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  ASSERT_TRUE(w.SendBody(gone));
  EXPECT_EQ(w.ReadConfirmation().status, REPLY_OK);
  ASSERT_TRUE(w.SendBody(cut));
  EXPECT_EQ(w.ReadConfirmation().quota_used, 2 * keep.size() + gone.size() + cut.size());
  EXPECT_EQ(Content(Versions(next)["/d/cut"]), cut);
}

TEST(SignatureSizeTest, IsTheSizeOfTheSignatureTheServerWrites) {
  for (size_t size : {0, 1, 2047, 2048, 2049, 100'000}) {
    test::MemFile body(test::noise(size, 1)), sig;
    ASSERT_TRUE(server::write_signature(body.get(), sig.get()));
    EXPECT_EQ(sig.Bytes().size(), server::signature_size(size)) << size;
  }
}

TEST_F(ContentCheckTest, ALostLinkOfARunTakesTheVersionsKeptAsDeltasBehindIt) {
  // Four versions of a file: the newest whole, each one before it a delta on the next.
  std::vector<std::string> bytes = {test::noise(100'000, 1)};
  for (int i = 1; i < 4; ++i) bytes.push_back(std::string(bytes.back()).replace(i * 20'000, 6, "CHANGE"));
  std::vector<uint64_t> backups;
  {
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    uint32_t def = NewDefinition(*c);
    uint64_t chain = 0, backup = 0;
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/f", bytes[0]}, {"/other", "other"}}));
    backups.push_back(backup);
    for (int i = 1; i < 4; ++i) {
      backups.push_back(w.StartIncrement(def, chain).backup);
      auto answers = w.SendNames({"/f"});
      ASSERT_EQ(answers.size(), 1u);
      std::string delta;
      ASSERT_EQ(BackupWire::Delta(answers[0].signature, bytes[i], answers[0].stored_size, &delta), 0);
      w.SendTasks({{server::ACTION_DELTA}});
      ASSERT_TRUE(w.SendBody(delta));
      ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
    }
  }
  std::vector<uint64_t> content;
  for (uint64_t b : backups) content.push_back(Versions(b)["/f"].content);
  server_.reset();
  server::ContentFiles files(data_);
  ASSERT_EQ(::access(files.Delta(content[1]).c_str(), F_OK), 0) << "kept as a delta";
  // The second version's delta is cut: it and the first, made from it, are lost.
  ASSERT_EQ(::truncate(files.Delta(content[1]).c_str(), 5), 0);

  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(log_.Count("quarantined version"), 2u);
  EXPECT_TRUE(log_.Has("quarantined content " + std::to_string(content[0]) + ": its delta's base content " +
                       std::to_string(content[1]) + " is lost"));
  EXPECT_EQ(Versions(backups[0]).count("/f"), 0u);
  EXPECT_EQ(Versions(backups[1]).count("/f"), 0u);
  EXPECT_EQ(Content(Versions(backups[0])["/other"]), "other");
  EXPECT_EQ(Content(Versions(backups[2])["/f"]), bytes[2]);
  EXPECT_EQ(Content(Versions(backups[3])["/f"]), bytes[3]);
  uint64_t kept = 0;
  auto rows = server_->Index().Contents();
  for (const auto& row : *rows) kept += row.stored;
  EXPECT_EQ(Used(user_), kept) << "the quota counts what is left";
}

}  // namespace
}  // namespace brisko
