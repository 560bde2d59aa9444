// The server's deletions through the raw client: a full copy and a definition freed
// with their stored bodies and their bytes in the quota, an id already gone or of
// another account answered 1 with the quota (a retry after a lost answer), and
// malformed requests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "backup_wire.h"
#include "server/deletion_ops.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::BackupWire;
using test::Bytes;
using test::WireClient;

class DeletionOpsTest : public test::ServerWithAccountsTest {
 protected:
  DeletionOpsTest() : ServerWithAccountsTest("brisko-delete", test::test_account(7, 70), test::test_account(7, 71)) {
    options_.wait_interval_ms = 5;
  }
  void AddCommands(server::BackupServer& s) override { server::add_deletion_commands(s); }

  // A full copy holding these files whole; its chain id.
  uint64_t FullCopy(WireClient& c, uint32_t def, const test::WholeFiles& files) {
    BackupWire w(c);
    uint64_t chain = 0, backup = 0;
    OpenFull(w, def, &chain, &backup);
    StoreWhole(w, files);
    return chain;
  }

  struct Answer {
    std::optional<uint8_t> status;
    uint64_t total = 0, used = 0;
  };
  Answer Delete(WireClient& c, uint8_t command, const Bytes& payload) {
    c.SendFrame(command, payload);
    Answer a;
    do a.status = c.ReadStatus();
    while (a.status == REPLY_WAIT);
    if (a.status != REPLY_OK) return a;
    auto quota = c.ReadField(QUOTA_RECORD_SIZE);
    if (!quota) return {};
    a.total = get_u64le(quota->data());
    a.used = get_u64le(quota->data() + 8);
    return a;
  }
  Answer DeleteChain(WireClient& c, uint64_t chain) { return Delete(c, server::CMD_DELETE_BACKUP, test::u64_bytes(chain)); }
  Answer DeleteDef(WireClient& c, uint32_t def) { return Delete(c, server::CMD_DELETE_DEFINITION, test::u32_bytes(def)); }

  size_t ContentFiles() { return test::entries_of(server_->Files().Dir()).size(); }
};

TEST_F(DeletionOpsTest, AFullCopyGoesWithItsBodiesAndItsBytes) {
  auto c = LoggedIn(user_);
  uint32_t def = NewDefinition(*c);
  // /b is large enough for its signature to have a file of its own.
  uint64_t first = FullCopy(*c, def, {{"/a", std::string(1000, 'a')}, {"/b", std::string(200'000, 'b')}});
  uint64_t second = FullCopy(*c, def, {{"/a", std::string(300, 'c')}});
  ASSERT_EQ(Used(user_), 201'300u);
  ASSERT_EQ(ContentFiles(), 4u);  // three bodies, /b's signature

  Answer a = DeleteChain(*c, first);
  EXPECT_EQ(a.status, REPLY_OK);
  EXPECT_EQ(a.total, user_.quota_total);
  EXPECT_EQ(a.used, 300u);
  EXPECT_EQ(Used(user_), 300u);
  // The files go once the deletion is durable.
  EXPECT_TRUE(test::eventually([&] { return ContentFiles() == 1u; })) << ContentFiles();

  // The answer was lost, the client asks again: the same success and quota.
  a = DeleteChain(*c, first);
  EXPECT_EQ(a.status, REPLY_OK);
  EXPECT_EQ(a.used, 300u);
  // The other copy is whole and can still be built on.
  EXPECT_EQ(BackupWire(*c).StartIncrement(def, second).status, REPLY_OK);
}

TEST_F(DeletionOpsTest, ADefinitionGoesWithEveryCopyStillInIt) {
  auto c = LoggedIn(user_);
  uint32_t def = NewDefinition(*c);
  uint32_t kept = NewDefinition(*c);
  FullCopy(*c, def, {{"/a", std::string(100, 'a')}});
  FullCopy(*c, def, {{"/b", std::string(200, 'b')}});
  FullCopy(*c, kept, {{"/k", std::string(50, 'k')}});

  Answer a = DeleteDef(*c, def);
  EXPECT_EQ(a.status, REPLY_OK);
  EXPECT_EQ(a.used, 50u);
  EXPECT_EQ(server_->Index().Definitions(user_.group, user_.number), std::vector<uint32_t>{kept});
  EXPECT_TRUE(test::eventually([&] { return ContentFiles() == 1u; })) << ContentFiles();
  // Gone is gone: no new copy of it, and a second deletion still succeeds.
  EXPECT_NE(BackupWire(*c).StartBackup(def).first, REPLY_OK);
  EXPECT_EQ(DeleteDef(*c, def).status, REPLY_OK);
}

TEST_F(DeletionOpsTest, AnotherAccountsIdsDeleteNothing) {
  auto theirs = LoggedIn(other_);
  uint32_t def = NewDefinition(*theirs);
  uint64_t chain = FullCopy(*theirs, def, {{"/t", std::string(400, 't')}});

  auto mine = LoggedIn(user_);
  EXPECT_EQ(DeleteChain(*mine, chain).status, REPLY_OK);
  EXPECT_EQ(DeleteDef(*mine, def).status, REPLY_OK);
  EXPECT_EQ(Used(other_), 400u);
  EXPECT_EQ(BackupWire(*theirs).StartIncrement(def, chain).status, REPLY_OK);
}

TEST_F(DeletionOpsTest, RequestsOfAWrongLengthCloseTheConnection) {
  struct Case {
    uint8_t command;
    Bytes payload;
  } cases[] = {{server::CMD_DELETE_BACKUP, Bytes(4)}, {server::CMD_DELETE_BACKUP, Bytes(9)},
               {server::CMD_DELETE_DEFINITION, Bytes(8)}, {server::CMD_DELETE_DEFINITION, {}}};
  for (const auto& k : cases) {
    auto c = LoggedIn(user_);
    c->SendFrame(k.command, k.payload);
    EXPECT_TRUE(c->SeesClose()) << int(k.command) << "/" << k.payload.size();
  }
}

}  // namespace
}  // namespace brisko
