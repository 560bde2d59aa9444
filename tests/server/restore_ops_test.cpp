// The server's restore requests through the raw client: listings of a backup as it
// stood (53) and of one node (55), a version whole (51) and as a delta against the
// client's signature (50), with keep-alives before the go byte, and the refusals
// of another account's ids.
#include <gtest/gtest.h>
#include <librsync.h>

#include <memory>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "codec/restore_list.h"
#include "restore_wire.h"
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
using test::Bytes;
using test::ClientChannel;
using test::MemFile;
using test::patched;
using test::RestoreWire;
using test::WireClient;

// EXPECT rather than ASSERT lets a failed signature still return its bytes, since ASSERT cannot be
// used in a function that returns a value.
std::string signature_of(const std::string& bytes) {
  MemFile body(bytes), sig;
  EXPECT_TRUE(server::write_signature(body.get(), sig.get()));
  return sig.Bytes();
}

std::vector<std::string> paths_of(const std::vector<RestoreItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Path);
  return out;
}

class RestoreOpsTest : public test::ServerWithAccountsTest {
 protected:
  // Two accounts of group 8: the one whose backups SetUp stores and the other account, whose
  // requests for those ids must be refused.
  RestoreOpsTest() : ServerWithAccountsTest("brisko-restore", test::test_account(8, 3001), test::test_account(8, 3002)) {
    options_.idle_timeout_ms = 10000;
    options_.wait_interval_ms = 5;
  }
  void AddCommands(server::BackupServer& s) override { server::add_restore_commands(s); }

  // A fatal failure in the base SetUp leaves no server or account, so the backups below are not
  // attempted.
  void SetUp() override {
    ServerWithAccountsTest::SetUp();
    if (HasFatalFailure()) return;
    // A full copy, then an incremental one: x.txt changed, b.txt gone, c.txt new.
    auto c = LoggedIn(user_);
    BackupWire w(*c);
    def_ = NewDefinition(*c);
    ASSERT_NO_FATAL_FAILURE(OpenFull(w, def_, &chain_, &full_));
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/d/", ""}, {"/d/a/", ""}, {"/d/a/deep/", ""}, {"/d/a/deep/y", "why"},
                                           {"/d/a/x.txt", x1_}, {"/d/b.txt", "bee"}, {"/d/empty/", ""}}));
    inc_ = w.StartIncrement(def_, chain_).backup;
    ASSERT_NE(inc_, 0u);
    // The incremental copy stores the whole tree again; b.txt is left out, which is how it counts
    // as gone in that backup.
    ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/d/", ""}, {"/d/a/", ""}, {"/d/a/deep/", ""}, {"/d/a/deep/y", "why"},
                                           {"/d/a/x.txt", x2_}, {"/d/c.txt", "sea"}, {"/d/empty/", ""}}));
  }

  // A listing with the path itself as its prefix includes that entry, as the "/d/a/" listing
  // shows; a path that is not listed fails the test and yields an empty item.
  RestoreItem Find(uint64_t backup, const std::string& path) {
    auto c = LoggedIn(user_);
    RestoreWire r(*c);
    for (const auto& i : r.List(53, def_, chain_, backup, path).items)
      if (i.Path == path) return i;
    ADD_FAILURE() << path << " not listed";
    return {};
  }

  uint32_t def_ = 0;
  uint64_t chain_ = 0, full_ = 0, inc_ = 0;
  // Both versions share 9000 leading 'x' bytes and differ only in their tails, so their sizes
  // differ (9005 and 9006) and a delta between them stays small.
  const std::string x1_ = std::string(9000, 'x') + "first";
  const std::string x2_ = std::string(9000, 'x') + "SECOND";
};

TEST_F(RestoreOpsTest, AListingIsTheBackupAsItStoodFoldersBeforeTheirContent) {
  auto c = LoggedIn(user_);
  RestoreWire r(*c);
  auto full = r.List(53, def_, chain_, full_, "");
  ASSERT_EQ(full.status, REPLY_OK);
  ASSERT_TRUE(full.whole);
  EXPECT_EQ(paths_of(full.items), (std::vector<std::string>{"/d/", "/d/a/", "/d/a/deep/", "/d/a/deep/y", "/d/a/x.txt",
                                                             "/d/b.txt", "/d/empty/"}));
  auto inc = r.List(53, def_, chain_, inc_, "");
  ASSERT_TRUE(inc.whole);
  EXPECT_EQ(paths_of(inc.items), (std::vector<std::string>{"/d/", "/d/a/", "/d/a/deep/", "/d/a/deep/y", "/d/a/x.txt",
                                                            "/d/c.txt", "/d/empty/"}));
  // One version per path, each the one of its own backup.
  EXPECT_NE(full.items[4].VersionId, inc.items[4].VersionId);
  EXPECT_EQ(full.items[4].Size, x1_.size());
  EXPECT_EQ(inc.items[4].Size, x2_.size());
  // Folders with entries below them are marked; an empty one is not.
  for (const auto& i : inc.items)
    EXPECT_EQ(i.HasChildren, i.Path == "/d/" || i.Path == "/d/a/" || i.Path == "/d/a/deep/" ? 1 : 0) << i.Path;

  // A prefix lists the folder itself followed by everything below it, however deep.
  auto sub = r.List(53, def_, chain_, inc_, "/d/a/");
  EXPECT_EQ(paths_of(sub.items), (std::vector<std::string>{"/d/a/", "/d/a/deep/", "/d/a/deep/y", "/d/a/x.txt"}));
  // A prefix that matches nothing still ends with the end mark, so the listing counts as whole and
  // empty.
  auto none = r.List(53, def_, chain_, inc_, "/nothing/");
  EXPECT_TRUE(none.whole);
  EXPECT_TRUE(none.items.empty());
}

TEST_F(RestoreOpsTest, ANodeListingHoldsItsDirectEntriesOnly) {
  auto c = LoggedIn(user_);
  RestoreWire r(*c);
  auto top = r.List(55, def_, chain_, inc_, "");
  ASSERT_TRUE(top.whole);
  ASSERT_EQ(paths_of(top.items), std::vector<std::string>{"/d/"});
  EXPECT_EQ(top.items[0].HasChildren, 1);
  // Only the direct children of "/d/" come, from the incremental backup, so b.txt and the entries
  // under a/ are missing; items 0 and 2 are a/ and empty/.
  auto d = r.List(55, def_, chain_, inc_, "/d/");
  EXPECT_EQ(paths_of(d.items), (std::vector<std::string>{"/d/a/", "/d/c.txt", "/d/empty/"}));
  EXPECT_EQ(d.items[0].HasChildren, 1);
  EXPECT_EQ(d.items[2].HasChildren, 0);
}

TEST_F(RestoreOpsTest, AnotherAccountsIdsAreRefused) {
  // The ids are read through the owner's sessions before the other account logs in.
  const RestoreItem x = Find(inc_, "/d/a/x.txt");
  const RestoreItem folder = Find(inc_, "/d/a/");
  auto c = LoggedIn(other_);
  RestoreWire r(*c);
  EXPECT_EQ(r.List(53, def_, chain_, inc_, "").status, server::REPLY_SERVER_ERROR);
  EXPECT_EQ(r.List(55, def_, chain_, inc_, "").status, server::REPLY_SERVER_ERROR);
  // Another account's version gets the same REPLY_NO_COPY as an id that does not exist, at 528.
  c->SendFrame(51, test::u64_bytes(x.VersionId));
  EXPECT_EQ(c->ReadStatus(), REPLY_NO_COPY);
  // Request 50 carries the version id in 8 bytes and then the local copy's size in 4 bytes, here
  // 0.
  Bytes p = test::u64_bytes(x.VersionId);
  Bytes size = test::u32_bytes(0);
  p.insert(p.end(), size.begin(), size.end());
  c->SendFrame(50, p);
  EXPECT_EQ(c->ReadStatus(), REPLY_NO_COPY);
  // A folder has no body; the session still answers after these.
  auto own = LoggedIn(user_);
  own->SendFrame(51, test::u64_bytes(folder.VersionId));
  EXPECT_EQ(own->ReadStatus(), REPLY_NO_COPY);
  own->SendFrame(51, test::u64_bytes(999999));
  EXPECT_EQ(own->ReadStatus(), REPLY_NO_COPY);
  // A listing request without its prefix's NUL ends the connection.
  own->SendFrame(53, Bytes(20, 0));
  EXPECT_TRUE(own->SeesClose());
}

TEST_F(RestoreOpsTest, AWholeVersionComesAsItWasStored) {
  const RestoreItem x1 = Find(full_, "/d/a/x.txt");
  auto c = LoggedIn(user_);
  RestoreWire r(*c);
  c->SendFrame(51, test::u64_bytes(x1.VersionId));
  ASSERT_EQ(c->ReadStatus(), REPLY_OK);
  EXPECT_EQ(r.ReceiveBody(), x1_);
  // A whole version is sent as a compressed body and followed by a second REPLY_OK that ends the
  // request.
  EXPECT_EQ(c->ReadStatus(), REPLY_OK);
}

TEST_F(RestoreOpsTest, DeltaRestoresAnswerIdenticalOnlyForAnEqualCopy) {
  const RestoreItem x2 = Find(inc_, "/d/a/x.txt");
  std::string same_size_other = x2_;
  same_size_other[0] = 'y';
  struct Case {
    const char* name;
    std::string local;
    std::string signature;  // empty: the local copy's
    int keepalives;
    uint8_t verdict;
  } cases[] = {
      {"equal, after keep-alives", x2_, "", 2, REPLY_IDENTICAL},
      {"same size, other bytes", same_size_other, "", 0, REPLY_OK},
      {"an older version", x1_, "", 1, REPLY_OK},
      {"no local copy", "", "", 0, REPLY_OK},
      {"a signature that is none", x1_, "garbage, not a signature", 0, REPLY_OK},
  };
  // All cases share one session, so each must read its closing status or the next case would fall
  // out of step.
  auto c = LoggedIn(user_);
  RestoreWire r(*c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes p = test::u64_bytes(x2.VersionId);
    Bytes size = test::u32_bytes(static_cast<uint32_t>(k.local.size()));
    p.insert(p.end(), size.begin(), size.end());
    c->SendFrame(50, p);
    ASSERT_EQ(c->ReadStatus(), REPLY_OK);
    // Bare keep-alives sent before the go byte {1} must be ignored by the server.
    for (int i = 0; i < k.keepalives; ++i) c->SendBareKeepAlive();
    c->SendField({1});
    ASSERT_TRUE(r.SendSignature(k.signature.empty() ? signature_of(k.local) : k.signature));
    uint8_t verdict = REPLY_WAIT;
    while (verdict == REPLY_WAIT) verdict = c->ReadStatus().value_or(0);
    EXPECT_EQ(verdict, k.verdict);
    // Only REPLY_OK carries a delta body; in every such case, even the garbage signature, patching
    // the local copy must give x2_.
    if (verdict == REPLY_OK) {
      EXPECT_TRUE(patched(k.local, r.ReceiveBody()) == x2_) << "the delta rebuilds the version";
    }
    EXPECT_EQ(c->ReadStatus(), REPLY_OK);
  }
}

TEST_F(RestoreOpsTest, ARequestInsteadOfTheGoByteEndsTheConnection) {
  const RestoreItem x2 = Find(inc_, "/d/a/x.txt");
  auto c = LoggedIn(user_);
  Bytes p = test::u64_bytes(x2.VersionId);
  Bytes size = test::u32_bytes(5);
  p.insert(p.end(), size.begin(), size.end());
  c->SendFrame(50, p);
  ASSERT_EQ(c->ReadStatus(), REPLY_OK);
  // After the 50 request is accepted the server waits for the go byte; a new frame in its place
  // ends the connection.
  c->SendFrame(51, test::u64_bytes(x2.VersionId));
  EXPECT_TRUE(c->SeesClose());
}

}  // namespace
}  // namespace brisko
