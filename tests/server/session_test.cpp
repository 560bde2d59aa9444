// The backup server against a small client written on the wire codec: the login
// and its refusals, the session's requests, both keep-alive forms, broken clients
// and idle ones. The server runs in-process on 127.0.0.1, port 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_vectors.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::Bytes;
using test::WireClient;
using Spoil = WireClient::Spoil;

using test::CMD_ECHO_AFTER_KEEPALIVES;
// Served only by the handler this fixture registers in AddCommands, which holds the session in
// RunWaiting until the test thread has read at least one wait status.
constexpr uint8_t CMD_SLOW = 251;                   // test-only request
// Passed to the server as wait_interval_ms, so the slow request's wait status is announced after
// intervals this short.
constexpr int WAIT_INTERVAL_MS = 50;

// Blocks only the test thread; the tests use it to leave silence on the wire between a keep-alive
// and what follows it.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every test here gets a fresh server on its own data folder with the test's account (7, 1001) and
// a blocked account (7, 1002).
class ServerTest : public test::ServerWithAccountsTest {
 protected:
  // The other account is blocked.
  ServerTest() : ServerWithAccountsTest("brisko-server", test::test_account(7, 1001), test::test_account(7, 1002, true)) {
    // Well above any pause the tests make; the idle time-out test lowers it to 1000 and restarts
    // the server, since options_ is read only by StartServer.
    options_.idle_timeout_ms = 10000;
    options_.wait_interval_ms = WAIT_INTERVAL_MS;
  }

  // StartServer calls this before Start on every start and restart, so both test-only requests are
  // served again after a restart.
  void AddCommands(server::BackupServer& s) override {
    test::add_echo_after_keepalives(s);
    // Work that goes on until the client has seen it announced (or 30 s pass): a
    // machine too busy to send the status within one interval cannot skip it.
    s.AddCommand(CMD_SLOW, [this](server::Session& session, const uint8_t*, size_t) {
      // eventually polls wait_seen_, which the test thread sets each time it reads REPLY_WAIT.
      // When RunWaiting returns false, REPLY_OK is never sent.
      bool ok = session.RunWaiting([this] { test::eventually([this] { return wait_seen_.load(); }); });
      return ok && session.Channel().SendStatus(REPLY_OK);
    });
  }

  int Port() const { return server_->Port(); }

  // The server still serves: a new client logs in and registers a definition.
  void ExpectServerGoesOn(const std::string& after) {
    // Tags any failure below with the step it came after, since this check runs after many
    // different faults.
    SCOPED_TRACE("after " + after);
    auto c = LoggedIn(user_);
    EXPECT_NE(NewDefinition(*c), 0u);
  }

  bool Logged(const std::string& needle) { return log_.Has(needle); }

  // Bound to other_, which the constructor made blocked; other_ lives in the base class, so it
  // exists before this reference is bound.
  const server::Account& blocked_ = other_;
  // Atomic because the test thread writes it while the server's session thread reads it inside the
  // CMD_SLOW handler.
  std::atomic<bool> wait_seen_{false};
};

// Request 2 is the logout. SeesClose collects anything that arrives before the close, so an empty
// after proves the server sent no reply.
TEST_F(ServerTest, LoginAcceptedGivesTheQuotaUnderTheLoginKeyAndLogoutCloses) {
  WireClient c(Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  EXPECT_EQ(c.quota_total, user_.quota_total);
  EXPECT_EQ(c.quota_used, user_.quota_used);
  c.SendFrame(2);
  Bytes after;
  EXPECT_TRUE(c.SeesClose(5000, &after));
  EXPECT_TRUE(after.empty()) << "the logout has no reply";
  EXPECT_TRUE(Logged("session closed by logout"));
}

// Unknown users and users of another group get the same status, REPLY_WAIT; a blocked user gets
// REPLY_BLOCKED. Key and proof faults are refused only after the client has answered the
// challenge.
TEST_F(ServerTest, LoginRefusalsCloseTheConnectionWithNothingMore) {
  server::Account unknown = test::test_account(7, 999);
  server::Account other_group = test::test_account(8, 1001);  // same number, other group
  struct Case {
    const char* fault;
    server::Account account;
    Spoil spoil;
    bool first_refused;  // refused at the first status, else at the answer
    uint8_t status;
  } cases[] = {
      {"unknown user", unknown, Spoil::None, true, REPLY_WAIT},
      {"a user of another group", other_group, Spoil::None, true, REPLY_WAIT},
      {"blocked user", blocked_, Spoil::None, true, REPLY_BLOCKED},
      {"proof not the challenge's halves XORed", user_, Spoil::Proof, false, server::REPLY_AUTH_REFUSED},
      {"check field not MD5 of the fields before", user_, Spoil::Check, false, server::REPLY_AUTH_REFUSED},
      {"wrong stored key 2", user_, Spoil::Stored2, false, server::REPLY_AUTH_REFUSED},
      {"wrong stored key 1", user_, Spoil::Stored1, false, server::REPLY_AUTH_REFUSED},
      {"wrong login key", user_, Spoil::LoginKey, false, server::REPLY_AUTH_REFUSED},
  };
  // Each case uses a fresh connection, because every refusal closes the one it happened on.
  for (const auto& k : cases) {
    WireClient c(Port());
    if (k.first_refused)
      EXPECT_EQ(c.SendLoginRequest(k.account.group, k.account.number), k.status) << k.fault;
    else
      EXPECT_EQ(c.Login(test::keys_of(k.account), k.spoil), k.status) << k.fault;
    Bytes after;
    EXPECT_TRUE(c.SeesClose(5000, &after)) << k.fault;
    EXPECT_TRUE(after.empty()) << k.fault << ": no challenge or quota after a refusal";
  }
  // Refusals close only the refused connection; the listener keeps accepting new ones.
  ExpectServerGoesOn("the refusals");
}

// The shared known-answer vectors, worked out apart from this code, with the login
// key and the session key both the vectors' key A.
TEST_F(ServerTest, ServerSpeaksTheReferenceVectors) {
  namespace v = test::wire;
  // Key A serves as both the account's login key and the session key, so every byte the server
  // sends can be compared with the vectors.
  uint8_t key_a[16];
  ASSERT_EQ(hex_to_bytes(v::kKeyTextA, key_a, sizeof key_a), 16u);
  server::Account acc = test::test_account(7, 1234567);
  std::memcpy(acc.login_key, key_a, 16);
  acc.quota_total = 123456789;
  // The number 1234567 matches the account the reference vectors were built for.
  ASSERT_TRUE(server_->Index().PutAccount(acc));
  sqlite3* db = nullptr;
  // quota_used is written straight into the index row, so the quota record is built from a total
  // of 123456789 and 1000 used.
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE accounts SET quota_used = 1000 WHERE user_number = 1234567;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  WireClient c(Port());
  c.UseSessionKey(key_a);
  ASSERT_EQ(c.Login(test::keys_of(acc)), REPLY_OK);
  // Compares the raw quota bytes, not the parsed fields, so a change in how they are encoded shows
  // up here.
  EXPECT_EQ(c.quota_wire, Bytes(v::kQuotaRecord, v::kQuotaRecord + sizeof v::kQuotaRecord));

  // The vectors' frame is sent as it stands; the reply must be REPLY_OK followed by a nonzero U32.
  c.Write(v::kFrameActivate, sizeof v::kFrameActivate);
  EXPECT_EQ(c.ReadStatus(), REPLY_OK);
  EXPECT_NE(c.ReadU32().value_or(0), 0u);

  c.SendFrame(CMD_ECHO_AFTER_KEEPALIVES);
  c.Write(v::kBareKeepAlive, sizeof v::kBareKeepAlive);
  // Silence after the bare keep-alive, so the field after it arrives in a separate read.
  pause_ms(200);
  c.SendField(test::u32_bytes(77));
  EXPECT_EQ(c.ReadStatus(), REPLY_OK);
  EXPECT_EQ(c.ReadU32(), 77u);
  // The echo returns the Size first (77) and then the number of keep-alives skipped before it.
  EXPECT_EQ(c.ReadU32(), 1u) << "the reference bare keep-alive was skipped";

  // A block of names with no backup open: read whole, then refused.
  c.Write(v::kFrameWithPayload, sizeof v::kFrameWithPayload);
  // The frame is read in full, and then the session is closed rather than answered.
  EXPECT_TRUE(c.SeesClose());
  EXPECT_TRUE(Logged("a block of names with no backup open"));
}

TEST_F(ServerTest, AnAccountTheIndexCannotReadIsAServerErrorNotAnUnknownUser) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &db), SQLITE_OK);
  // The login key becomes a one-byte blob in place of its 16 bytes, so the row exists but cannot
  // be read as an account.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE accounts SET login_key = x'00' WHERE user_number = 1001;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  WireClient c(Port());
  // A row the server cannot read must get REPLY_SERVER_ERROR, not the REPLY_WAIT an unknown user
  // gets.
  EXPECT_EQ(c.SendLoginRequest(user_.group, user_.number), server::REPLY_SERVER_ERROR);
  EXPECT_TRUE(c.SeesClose());
}

TEST_F(ServerTest, MalformedLoginRequestIsDroppedWithoutAReply) {
  uint8_t good[LOGIN_REQUEST_SIZE];
  build_login_request(user_.group, user_.number, good);
  struct Case {
    const char* fault;
    int at;
    uint8_t value;
  } cases[] = {
      {"length field 12", 0, 12},
      {"length field 10", 0, 10},
      {"length field with a high byte", 3, 1},
      {"command 2 instead of 1", 4, 2},
  };
  for (const auto& k : cases) {
    Bytes req(good, good + sizeof good);
    // Each case overwrites one byte of a good request: byte 0 is the length's low byte, byte 3 its
    // high byte, byte 4 the command.
    req[k.at] = k.value;
    WireClient c(Port());
    c.Write(req);
    Bytes after;
    EXPECT_TRUE(c.SeesClose(5000, &after)) << k.fault;
    EXPECT_TRUE(after.empty()) << k.fault;
  }
  // The reference request of the shared vectors is read as group 7, number 1234567.
  server::Account vec = test::test_account(7, 1234567);
  ASSERT_TRUE(server_->Index().PutAccount(vec));
  WireClient c(Port());
  c.Write(Bytes(test::wire::kLoginRequest, test::wire::kLoginRequest + LOGIN_REQUEST_SIZE));
  // Only the status byte is read; REPLY_OK shows the reference request named the account just
  // stored.
  auto status = c.Read(1);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)[0], REPLY_OK);
}

TEST_F(ServerTest, DefinitionIdsAreNewNeverZeroAndNeverHandedOutTwice) {
  std::vector<uint32_t> ids;
  {
    auto c = LoggedIn(user_);
    for (int i = 0; i < 3; ++i) {
      c->SendFrame(5);
      ASSERT_EQ(c->ReadStatus(), REPLY_OK);
      auto id = c->ReadU32();
      ASSERT_TRUE(id.has_value());
      ids.push_back(*id);
    }
  }
  // Another connection, while the first is still open, and a restarted server.
  auto other = LoggedIn(user_);
  other->SendFrame(5);
  ASSERT_EQ(other->ReadStatus(), REPLY_OK);
  ids.push_back(other->ReadU32().value_or(0));
  // The second connection is closed before the restart; the third id then comes from the restarted
  // server on the same data.
  other.reset();
  StartServer();
  auto again = LoggedIn(user_);
  again->SendFrame(5);
  ASSERT_EQ(again->ReadStatus(), REPLY_OK);
  ids.push_back(again->ReadU32().value_or(0));

  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], 0u);
    if (i > 0) {
      EXPECT_GT(ids[i], ids[i - 1]) << "ids are new and in order";
    }
  }
  // The index must list exactly these five ids in the order they were handed out, so no refused or
  // duplicate id was stored.
  EXPECT_EQ(server_->Index().Definitions(user_.group, user_.number), ids);
}

TEST_F(ServerTest, KeyUploadIsKept) {
  auto c = LoggedIn(user_);
  // Payload layout: 33 bytes of key text (its 32 characters and the terminating NUL), then
  // KEY_BLOCK_SIZE bytes with byte i = i * 7.
  Bytes payload(KEY_UPLOAD_FRAME_SIZE - FRAME_HEADER_SIZE);
  const char text[] = "0123456789ABCDEF0123456789ABCDEF";
  std::memcpy(payload.data(), text, 33);
  for (size_t i = 0; i < KEY_BLOCK_SIZE; ++i) payload[33 + i] = static_cast<uint8_t>(i * 7);
  c->SendFrame(80, payload);
  // The upload has no reply; the next request's reply is the next thing to arrive.
  c->SendFrame(5);
  EXPECT_EQ(c->ReadStatus(), REPLY_OK);
  auto kept = server_->Index().FindUploadedKey(user_.group, user_.number);
  ASSERT_TRUE(kept.has_value());
  // key_text compares equal to the 32 characters, so the stored text ends at the NUL.
  EXPECT_EQ(kept->key_text, text);
  EXPECT_EQ(kept->key_block, Bytes(payload.begin() + 33, payload.end()));
}

TEST_F(ServerTest, FramedKeepAlivesBetweenRequestsAreNeverAnswered) {
  auto c = LoggedIn(user_);
  // Framed keep-alives; the server must read each one and send nothing back.
  for (int i = 0; i < 3; ++i) c->SendFrame(KEEPALIVE_COMMAND);
  c->SendFrame(5);
  // Had any keep-alive been answered, its bytes would come before this reply.
  EXPECT_EQ(c->ReadStatus(), REPLY_OK);
  auto id = c->ReadU32();
  ASSERT_TRUE(id.has_value());
  // Only one definition exists, so none of the keep-alives was taken as a request.
  EXPECT_EQ(server_->Index().Definitions(user_.group, user_.number), std::vector<uint32_t>{*id});
}

// Faults caught: a bare keep-alive between requests read as the next frame's
// length, dropping the client's connection or answering it.
TEST_F(ServerTest, BareKeepAlivesBetweenRequestsAreNeverAnswered) {
  struct Case {
    const char* what;
    int keepalives;
    int pause_after_each_ms;  // 0: the frame follows on the keep-alive's heels
    uint8_t command;
  } cases[] = {
      {"one keep-alive, silence, a request", 1, 200, 5},
      {"three keep-alives with silence between", 3, 100, 5},
      {"a keep-alive right before a request", 1, 0, 5},
      {"two keep-alives right before a request", 2, 0, 5},
      {"a keep-alive right before a framed keep-alive", 1, 0, KEEPALIVE_COMMAND},
      {"a keep-alive right before the logout", 1, 0, 2},
  };
  // A new login for each case, so an earlier case's leftovers cannot mix into this one.
  for (const auto& k : cases) {
    auto c = LoggedIn(user_);
    for (int i = 0; i < k.keepalives; ++i) {
      c->SendBareKeepAlive();
      if (k.pause_after_each_ms) pause_ms(k.pause_after_each_ms);
    }
    c->SendFrame(k.command);
    // A logout after a keep-alive still closes the connection with no reply.
    if (k.command == 2) {
      Bytes after;
      EXPECT_TRUE(c->SeesClose(5000, &after)) << k.what;
      EXPECT_TRUE(after.empty()) << k.what << ": nothing is answered";
      continue;
    }
    // A framed keep-alive is never answered, so request 5 follows to give the client something to
    // read.
    if (k.command == KEEPALIVE_COMMAND) c->SendFrame(5);
    EXPECT_EQ(c->ReadStatus(), REPLY_OK) << k.what << ": the first bytes to arrive are the request's reply";
    EXPECT_NE(c->ReadU32().value_or(0), 0u) << k.what;
  }
  EXPECT_TRUE(Logged("session closed by logout"));
  // A bare keep-alive mistaken for a frame's length would have been logged as a bad frame length.
  EXPECT_FALSE(Logged("bad frame length"));
}

TEST_F(ServerTest, BareKeepAlivesAreSkippedWhileTheServerWaitsForAField) {
  struct Case {
    const char* what;
    int keepalives;
    uint32_t size;
  } cases[] = {
      {"no keep-alive", 0, 1000},
      {"two keep-alives before the field", 2, 1000},
      {"a Size whose low byte is 4, alone", 0, 516},
      {"a keep-alive, then a Size whose low byte is 4", 1, 260},
      {"a Size of 4", 0, 4},
  };
  // 516 is 0x204 and 260 is 0x104, so the first little-endian byte of each is 4, the same as the
  // Size of 4. Each must still be echoed whole, with the skipped count equal to the keep-alives
  // sent.
  for (const auto& k : cases) {
    auto c = LoggedIn(user_);
    c->SendFrame(CMD_ECHO_AFTER_KEEPALIVES);
    for (int i = 0; i < k.keepalives; ++i) {
      c->SendBareKeepAlive();
      pause_ms(200);  // silence after a keep-alive: the client is still working
    }
    c->SendField(test::u32_bytes(k.size));
    EXPECT_EQ(c->ReadStatus(), REPLY_OK) << k.what;
    EXPECT_EQ(c->ReadU32(), k.size) << k.what;
    EXPECT_EQ(c->ReadU32(), static_cast<uint32_t>(k.keepalives)) << k.what;
  }
}

TEST_F(ServerTest, ClientThatBreaksTheFormatLosesItsConnectionAndTheServerGoesOn) {
  // Right length, but filled with 'Z', so there is no usable key text.
  Bytes bad_text_upload(KEY_UPLOAD_FRAME_SIZE - FRAME_HEADER_SIZE, 'Z');
  struct Case {
    const char* fault;
    std::function<void(WireClient&)> send;
  } cases[] = {
      {"frame length 4", [](WireClient& c) { c.SendFrameClaiming(4, 5); }},
      {"frame length 0", [](WireClient& c) { c.SendFrameClaiming(0, 5); }},
      {"frame length 8193", [](WireClient& c) { c.SendFrameClaiming(8193, 5, Bytes(8188)); }},
      {"frame length 0xFFFFFFFF", [](WireClient& c) { c.SendFrameClaiming(0xFFFFFFFFu, 5); }},
      {"unknown command", [](WireClient& c) { c.SendFrame(99); }},
      {"logout with a payload", [](WireClient& c) { c.SendFrame(2, {1}); }},
      {"keep-alive with a payload", [](WireClient& c) { c.SendFrame(KEEPALIVE_COMMAND, {0, 0}); }},
      {"definition request with a payload", [](WireClient& c) { c.SendFrame(5, {1, 2, 3}); }},
      {"key upload one byte short",
       [](WireClient& c) { c.SendFrame(80, Bytes(KEY_UPLOAD_FRAME_SIZE - FRAME_HEADER_SIZE - 1)); }},
      {"key upload without a key text", [&](WireClient& c) { c.SendFrame(80, bad_text_upload); }},
      {"bytes under another key", [](WireClient& c) {
         uint8_t buf[16];
         // The key is built from the vectors' plain challenge, not from this session's key, so the
         // frame is well formed but cannot be read under the session key.
         KeyContext other = test::key_from_raw(test::wire::kLoginChallengePlain);
         size_t n = build_frame(other, 5, nullptr, 0, buf, sizeof buf);
         c.Write(buf, n);
       }},
  };
  // Each case breaks a fresh session; the server must then still serve a new one.
  for (const auto& k : cases) {
    auto c = LoggedIn(user_);
    k.send(*c);
    Bytes after;
    EXPECT_TRUE(c->SeesClose(5000, &after)) << k.fault;
    EXPECT_TRUE(after.empty()) << k.fault << ": nothing is answered";
    ExpectServerGoesOn(k.fault);
  }
  // No broken upload, short or textless, left a key in the index.
  EXPECT_FALSE(server_->Index().FindUploadedKey(user_.group, user_.number).has_value());
}

TEST_F(ServerTest, SilentConnectionsAreClosedAfterTheIdleTimeOut) {
  // Short, yet long enough for this thread's own login steps on a busy machine.
  options_.idle_timeout_ms = 1000;
  // The restart picks up the 1000 ms time-out.
  StartServer();
  struct Case {
    const char* when;
    std::function<void(WireClient&)> before_silence;
  } cases[] = {
      {"before the login request", [](WireClient&) {}},
      {"in the middle of the login request", [](WireClient& c) { c.Write(Bytes{11, 0, 0}); }},
      {"between requests", [&](WireClient& c) { ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK); }},
      {"in the middle of a frame",
       [&](WireClient& c) {
         ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
         // A frame with a 10-byte payload, written without its last 4 bytes, so the server is left
         // waiting inside a frame.
         uint8_t buf[64];
         size_t n = build_frame(c.session, 30, "abcdefghij", 10, buf, sizeof buf);
         c.Write(buf, n - 4);
       }},
  };
  for (const auto& k : cases) {
    WireClient c(Port());
    k.before_silence(c);
    // Waits up to ten times the idle time-out for the server to close.
    EXPECT_TRUE(c.SeesClose(10000)) << k.when;
  }
  EXPECT_TRUE(Logged("idle time-out"));
}

TEST_F(ServerTest, StillWorkingStatusIsSentWhileTheServerWorks) {
  auto c = LoggedIn(user_);
  c->SendFrame(CMD_SLOW);
  int waits = 0;
  std::optional<uint8_t> s;
  // Each REPLY_WAIT read sets wait_seen_, which lets the handler's work finish; the final status
  // must then be REPLY_OK.
  while ((s = c->ReadStatus()) == REPLY_WAIT) {
    ++waits;
    wait_seen_ = true;
  }
  EXPECT_EQ(s, REPLY_OK);
  EXPECT_GE(waits, 1) << "work of many intervals must be announced at least once";
  // The session goes on after the wait.
  c->SendFrame(5);
  EXPECT_EQ(c->ReadStatus(), REPLY_OK);
}

TEST_F(ServerTest, StopEndsOpenConnections) {
  auto a = LoggedIn(user_);
  // Connected but never logged in, so Stop must also end connections still waiting in the login.
  WireClient b(Port());  // connected, not yet logged in
  server_->Stop();
  EXPECT_TRUE(a->SeesClose());
  EXPECT_TRUE(b.SeesClose());
  // Once both clients have seen the close, the server reports no open connection.
  EXPECT_EQ(server_->ActiveConnections(), 0u);
}

}  // namespace
}  // namespace brisko
