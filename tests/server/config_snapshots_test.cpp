// The server's configuration copy through the raw client: a snapshot becomes the
// account's only when its session moves on, a stream cut mid-file leaves the last
// good one, a retry in a later session adds to the pending one, a session on its
// way out leaves a newer session's snapshot alone, names outside
// "etc\" and "etc\bdef\" are refused, and nothing stored answers 7.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "backup_wire.h"
#include "server/config_snapshots.h"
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
using Files = std::map<std::string, std::string>;

Bytes name_payload(const std::string& name) {
  Bytes p(name.begin(), name.end());
  p.push_back(0);
  return p;
}

class ConfigSnapshotsTest : public test::ServerWithAccountsTest {
 protected:
  ConfigSnapshotsTest()
      : ServerWithAccountsTest("brisko-config", test::test_account(3, 30), test::test_account(3, 31)) {}
  void AddCommands(server::BackupServer& s) override { server::add_config_commands(s); }

  void Begin(WireClient& c) {
    c.SendFrame(server::CMD_CFG_BACKUP_BEGIN, test::u32_bytes(0));
    EXPECT_EQ(c.ReadStatus(), REPLY_OK);
  }
  void Send(WireClient& c, const std::string& name, const std::string& body) {
    c.SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload(name));
    ASSERT_EQ(c.ReadStatus(), REPLY_OK) << name;
    ASSERT_TRUE(BackupWire(c).SendBody(body)) << name;
  }
  void Logout(WireClient& c) {
    c.SendFrame(2);
    EXPECT_TRUE(c.SeesClose());
  }
  // A whole copy of these files in a session of its own.
  void Store(const Files& files) {
    auto c = LoggedIn(user_);
    Begin(*c);
    for (const auto& [name, body] : files) Send(*c, name, body);
    Logout(*c);
  }
  // Every file of the account's configuration, or the status when it is not 1.
  std::pair<uint8_t, Files> Restore(const server::Account& a) {
    auto c = LoggedIn(a);
    c->SendFrame(server::CMD_CFG_RESTORE);
    auto status = c->ReadStatus();
    if (status != REPLY_OK) return {status.value_or(0), {}};
    test::ClientChannel ch(*c);
    test::ClientBuffers buf(65536);
    Files out;
    for (;;) {
      auto len = c->ReadU32();
      if (!len || *len == 4) break;
      auto name = c->ReadField(*len - 4);
      if (!name) break;
      test::MemFile body;
      if (!wire_recv_compressed(ch, c->session, body.get(), buf.get()).ok()) break;
      out[reinterpret_cast<const char*>(name->data())] = body.Bytes();
    }
    return {REPLY_OK, out};
  }
};

TEST_F(ConfigSnapshotsTest, ASnapshotReplacesTheLastOneWhenItsSessionMovesOn) {
  EXPECT_EQ(Restore(user_).first, REPLY_NO_COPY);

  auto c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\QuelvoCLI.cfg", "SERVER_NAME=x\n");
  Send(*c, "etc\\bdef\\bdef", std::string(70000, 'd'));
  Send(*c, "etc\\bdef\\Docs.items", "");
  // Not yet: the session has not moved on.
  EXPECT_EQ(Restore(user_).first, REPLY_NO_COPY);
  Logout(*c);
  const Files first = {{"etc\\QuelvoCLI.cfg", "SERVER_NAME=x\n"},
                       {"etc\\bdef\\bdef", std::string(70000, 'd')},
                       {"etc\\bdef\\Docs.items", ""}};
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, first));
  EXPECT_EQ(Restore(other_).first, REPLY_NO_COPY);

  // Another request also settles it, and the new snapshot replaces the old whole.
  c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\QuelvoCLI.cfg", "SERVER_NAME=y\n");
  Begin(*c);  // a new copy begins: the one before became the configuration
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\QuelvoCLI.cfg", "SERVER_NAME=y\n"}}));
}

// Configuration copies count in the account's quota: a file that would pass it is
// read off the wire and its copy dropped, leaving the configuration as it was; the
// session goes on, and a copy that replaces another frees the other's bytes.
TEST_F(ConfigSnapshotsTest, AFileOverTheQuotaDropsItsCopyAndTheLastConfigurationStays) {
  StartServer(100'000);
  const std::string a = test::noise(30'000, 1);
  auto c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", a);
  Logout(*c);
  EXPECT_TRUE(test::eventually([&] { return Used(user_) == 30'000; })) << Used(user_);

  c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", a);  // the pending copy and the current one: 60,000
  Send(*c, "etc\\b", test::noise(50'000, 2));  // read off: it would pass the quota
  EXPECT_TRUE(test::eventually([&] { return log_.Has("etc/b refused: over the account's quota"); }));
  EXPECT_EQ(Used(user_), 30'000u) << "the dropped copy left the quota";
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload("etc\\c"));
  EXPECT_EQ(c->ReadStatus(), server::REPLY_SERVER_ERROR) << "in step, and the copy is gone";
  Logout(*c);
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\a", a}}));

  // A whole new copy replaces the last one and only its own bytes stay counted.
  c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", "small");
  Logout(*c);
  EXPECT_TRUE(test::eventually([&] { return Used(user_) == 5; })) << Used(user_);
}

// A stream cut mid-file leaves the last good configuration; the same file sent
// again in a later session completes the copy.
TEST_F(ConfigSnapshotsTest, AStreamCutMidFileLeavesTheLastGoodConfigurationUntilItsRetry) {
  Store({{"etc\\a", "good a"}});

  auto c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", "new a");
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload("etc\\b"));
  ASSERT_EQ(c->ReadStatus(), REPLY_OK);
  Bytes stream = BackupWire(*c).StreamBytes(std::string(100000, 'b'));
  c->Write(stream.data(), stream.size() / 2);
  c.reset();  // the connection drops mid-file
  EXPECT_TRUE(test::eventually([&] { return log_.Has("broken off"); }));
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\a", "good a"}}));

  c = LoggedIn(user_);
  Send(*c, "etc\\b", "B");
  Send(*c, "etc\\c", "C");
  Logout(*c);
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\a", "new a"}, {"etc\\b", "B"}, {"etc\\c", "C"}}));
}

TEST_F(ConfigSnapshotsTest, ARetryInALaterSessionAddsToThePendingSnapshot) {
  auto c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", "A");
  c.reset();  // lost before the next file: nothing settled
  EXPECT_EQ(Restore(user_).first, REPLY_NO_COPY);

  c = LoggedIn(user_);
  Send(*c, "etc\\bdef\\b", "B");
  Logout(*c);
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\a", "A"}, {"etc\\bdef\\b", "B"}}));
}

// A copy the server could not keep whole (a file over its limit) never becomes the
// configuration: a later session's retry of another file is refused, so the client
// learns that the copy failed.
TEST_F(ConfigSnapshotsTest, ASnapshotMissingAFileIsNeverCommitted) {
  Store({{"etc\\a", "good a"}});

  auto c = LoggedIn(user_);
  Begin(*c);
  Send(*c, "etc\\a", "new a");
  Send(*c, "etc\\bdef\\big", std::string(server::CONFIG_MAX_FILE_BYTES + 1, 'x'));
  EXPECT_TRUE(c->SeesClose());
  c = LoggedIn(user_);
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload("etc\\bdef\\next"));
  EXPECT_EQ(c->ReadStatus(), server::REPLY_SERVER_ERROR);
  Logout(*c);
  EXPECT_TRUE(log_.Has("configuration file bdef/next refused: bdef/big was not kept"));
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\a", "good a"}}));
}

TEST_F(ConfigSnapshotsTest, ASessionOnItsWayOutLeavesAloneTheSnapshotANewerSessionBegan) {
  auto before = LoggedIn(user_);
  Begin(*before);
  Send(*before, "etc\\a", "the run before");
  // The next run begins its copy before the server has read the last one's logout.
  auto next = LoggedIn(user_);
  Begin(*next);
  // Its file went into the snapshot before, or is refused: it never joins the new one.
  Logout(*before);
  Send(*next, "etc\\b", "this run");
  Logout(*next);
  EXPECT_EQ(Restore(user_), std::make_pair(REPLY_OK, Files{{"etc\\b", "this run"}}));
}

TEST_F(ConfigSnapshotsTest, NamesOutsideTheTwoFoldersAreRefused) {
  auto c = LoggedIn(user_);
  // Without a snapshot begun, even a good name has nowhere to go.
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload("etc\\a"));
  EXPECT_EQ(c->ReadStatus(), server::REPLY_SERVER_ERROR);
  Begin(*c);
  for (const char* name : {"etc\\..\\x", "etc\\bdef\\..", "etc\\..", "etc\\bdef\\sub\\x", "etc\\a/b", "/etc/passwd",
                           "etc/a", "tmp\\a", "etc\\", "etc\\bdef\\", "ETC\\a", "etc\\.", "etc\\x..y"}) {
    c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload(name));
    EXPECT_EQ(c->ReadStatus(), server::REPLY_SERVER_ERROR) << name;
  }
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, name_payload("etc\\" + std::string(254, 'n')));
  EXPECT_EQ(c->ReadStatus(), server::REPLY_SERVER_ERROR);
  Send(*c, "etc\\" + std::string(253, 'n'), "longest");  // 257 characters
  Logout(*c);
  EXPECT_EQ(Restore(user_).second.size(), 1u);
  // Nothing escaped the account's folder.
  EXPECT_EQ(test::entries_of(data_ + "/config/3-30/current"), (std::vector<std::string>{"bdef", "etc"}));

  // A name without its NUL is no request at all.
  c = LoggedIn(user_);
  c->SendFrame(server::CMD_CFG_BACKUP_FILE, Bytes{'e', 't', 'c'});
  EXPECT_TRUE(c->SeesClose());
}

}  // namespace
}  // namespace brisko
