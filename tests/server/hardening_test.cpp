// The server against local users and floods: owner-only files, caps on
// connections, a deadline for the whole login, logins that go on while another
// process holds the index's write lock, a bounded log with every line stamped,
// and a bounded number of definitions per account.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "backup_wire.h"
#include "server/mail_spool.h"
#include "server/restore_ops.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::WireClient;

unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

class HardeningTest : public test::ServerWithAccountsTest {
 protected:
  HardeningTest()
      : ServerWithAccountsTest("brisko-hardening", test::test_account(7, 3001), test::test_account(7, 3002)) {
    options_.idle_timeout_ms = 10000;
    options_.wait_interval_ms = 50;
  }
  // Each test starts the server itself, on options of its own.
  void SetUp() override { data_ = test::make_temp_dir(folder_); }
  void AddCommands(server::BackupServer& s) override {
    server::add_restore_commands(s);
    server::add_mail_command(s);
  }

  void Start(const std::function<void(server::ServerOptions&)>& tune = {}) {
    if (tune) tune(options_);
    StartServer();
  }

  // Waits (bounded) until the server serves n connections.
  void AwaitActive(size_t n) {
    test::eventually([&] { return server_->ActiveConnections() == n; });
    ASSERT_EQ(server_->ActiveConnections(), n);
  }
};

TEST_F(HardeningTest, TheDataFolderIndexAndStoredFilesAreTheOwnersAlone) {
  ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);  // a folder made by hand, open to all
  Start();
  WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  test::BackupWire w(c);
  c.SendFrame(5);
  ASSERT_EQ(c.ReadStatus(), REPLY_OK);
  uint32_t def = c.ReadU32().value_or(0);
  auto chain = w.StartBackup(def).second;
  ASSERT_EQ(w.StartIncrement(def, chain).status, REPLY_OK);
  ASSERT_EQ(w.SendNames({"/secret"}).size(), 1u);
  w.SendTasks({{server::ACTION_FULL}});
  ASSERT_TRUE(w.SendBody(std::string(200'000, 's')));  // large enough for a signature file
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);

  std::string index = data_ + "/" + server::INDEX_FILE;
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(index), 0600u);
  EXPECT_EQ(mode_of(index + "-wal"), 0600u);
  EXPECT_EQ(mode_of(index + "-shm"), 0600u);
  EXPECT_EQ(mode_of(server_->Files().Dir()), 0700u);
  EXPECT_EQ(mode_of(server_->Files().TempDir()), 0700u);
  auto stored = test::entries_of(server_->Files().Dir());
  ASSERT_EQ(stored.size(), 2u) << "the body and its signature";
  for (const auto& name : stored) EXPECT_EQ(mode_of(server_->Files().Dir() + "/" + name), 0600u) << name;
}

// Logged-in sessions are never dropped to make room: a connection over a cap they
// fill is closed at once.
TEST_F(HardeningTest, ConnectionsOverACapAreClosedAtOnceAndTheOthersAreServed) {
  struct Case {
    const char* cap;
    size_t total, per_address;
  } cases[] = {{"overall", 2, 0}, {"per address", 0, 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cap);
    server_.reset();
    Start([&](server::ServerOptions& o) {
      o.max_connections = k.total;
      o.max_per_address = k.per_address;
    });
    auto first = std::make_unique<WireClient>(server_->Port());
    WireClient second(server_->Port());
    ASSERT_EQ(first->Login(test::keys_of(user_)), REPLY_OK);
    ASSERT_EQ(second.Login(test::keys_of(other_)), REPLY_OK);
    ASSERT_NO_FATAL_FAILURE(AwaitActive(2));
    WireClient third(server_->Port());
    test::Bytes said;
    EXPECT_TRUE(third.SeesClose(5000, &said));
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(log_.Has("too many connections"));

    first.reset();
    ASSERT_NO_FATAL_FAILURE(AwaitActive(1));
    WireClient next(server_->Port());
    EXPECT_EQ(next.Login(test::keys_of(user_)), REPLY_OK) << "a place that frees is served again";
  }
}

// Silent connections from a few addresses, more than the room for connections not
// logged in: each new one drops the oldest of the address holding most of them, so
// a session already logged in goes on, a lone login from another address (even an
// older one) gets through, and the flood never holds more than its room.
TEST_F(HardeningTest, AFloodOfSilentConnectionsLeavesRoomForLoginsAndSessions) {
  Start([](server::ServerOptions& o) {
    o.max_connections = 20;
    o.max_per_address = 0;
    o.max_pending_logins = 5;
  });
  WireClient session(server_->Port());
  ASSERT_EQ(session.Login(test::keys_of(user_)), REPLY_OK);
  WireClient lone(server_->Port());  // the oldest connection not logged in
  std::vector<std::unique_ptr<WireClient>> flood;
  for (int i = 0; i < 30; ++i) {
    flood.push_back(std::make_unique<WireClient>(server_->Port(), "127.0.0." + std::to_string(2 + i % 3)));
    ASSERT_TRUE(flood.back()->Connected());
  }
  // The flood's connects succeed before the server takes them; only once it has
  // taken them all (every one past the room closed) do the counts mean anything.
  std::vector<bool> closed(flood.size(), false);
  auto closed_count = [&] {
    for (size_t i = 0; i < flood.size(); ++i)
      if (!closed[i]) closed[i] = flood[i]->SeesClose(5);
    return std::count(closed.begin(), closed.end(), true);
  };
  EXPECT_TRUE(test::eventually([&] { return closed_count() >= 25; })) << closed_count();
  ASSERT_NO_FATAL_FAILURE(AwaitActive(1 + 5)) << "the session and the room for logins";
  EXPECT_TRUE(log_.Has("dropped before its login to make room"));
  EXPECT_EQ(lone.Login(test::keys_of(user_)), REPLY_OK) << "the lone login was not the one to go";
  WireClient newcomer(server_->Port());
  EXPECT_EQ(newcomer.Login(test::keys_of(other_)), REPLY_OK);
  session.SendFrame(5);
  EXPECT_EQ(session.ReadStatus(), REPLY_OK) << "the session from before the flood is served";
  // Dropped connections end on their own threads, a moment later.
  EXPECT_TRUE(test::eventually([&] { return server_->ActiveConnections() <= 3 + 5; }))
      << server_->ActiveConnections();
  EXPECT_LE(flood.size() - closed_count(), 5u);
}

// The descriptors this process holds on the index and its side files.
size_t index_handles(const std::string& index) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string target = std::filesystem::read_symlink(it->path(), ec).string();
    if (target.rfind(index, 0) == 0) ++n;
  }
  return n;
}

// A login holds nothing of the index until its client has proved its keys: a
// flood of logins that never answer their challenge, or that name accounts that
// do not exist, opens no handle, however many there are; a real login still does.
TEST_F(HardeningTest, LoginsThatHaveNotProvedTheirKeysOpenNoHandleOnTheIndex) {
  Start();
  const std::string index = data_ + "/" + server::INDEX_FILE;
  const size_t before = index_handles(index);
  std::vector<std::unique_ptr<WireClient>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<WireClient>(server_->Port(), "127.0.0.2"));
    ASSERT_EQ(waiting.back()->SendLoginRequest(user_.group, user_.number), REPLY_OK) << "a challenge came";
    WireClient unknown(server_->Port(), "127.0.0.3");
    EXPECT_EQ(unknown.SendLoginRequest(9, 70000 + static_cast<uint32_t>(i)), REPLY_WAIT);
  }
  EXPECT_EQ(index_handles(index), before);
  WireClient real(server_->Port());
  ASSERT_EQ(real.Login(test::keys_of(user_)), REPLY_OK);
  EXPECT_GT(index_handles(index), before) << "a session has a handle of its own";
}

// An office behind one router: 200 clients from one address, all logged in at once,
// are served with the default caps.
TEST_F(HardeningTest, TwoHundredClientsBehindOneAddressAreAllServedByDefault) {
  Start();
  std::vector<std::unique_ptr<WireClient>> office;
  for (int i = 0; i < 200; ++i) {
    office.push_back(std::make_unique<WireClient>(server_->Port()));
    ASSERT_EQ(office.back()->Login(test::keys_of(i % 2 ? user_ : other_)), REPLY_OK) << i;
  }
  EXPECT_EQ(server_->ActiveConnections(), 200u);
}

TEST_F(HardeningTest, ALoginThatTricklesIsClosedAtItsDeadline) {
  Start([](server::ServerOptions& o) { o.login_timeout_ms = 300; });
  WireClient c(server_->Port());
  uint8_t req[LOGIN_REQUEST_SIZE];
  build_login_request(user_.group, user_.number, req);
  // One byte every 100 ms: each wait is far below the idle time-out of 10 s.
  bool closed = false;
  test::Bytes said;
  for (size_t i = 0; i < sizeof req && !closed; ++i) {
    c.Write(req + i, 1);
    closed = c.SeesClose(100, &said);
  }
  if (!closed) closed = c.SeesClose(5000, &said);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(said.empty()) << "no status for a login that came too slowly";
  EXPECT_TRUE(log_.Has("login deadline passed"));
}

// Once logged in, a request's frame must come whole within the request time-out,
// and a body keep up with its floor of bytes a second: one byte now and then does
// not keep a connection alive past either.
TEST_F(HardeningTest, ARequestOrABodyThatTricklesIsClosed) {
  Start([](server::ServerOptions& o) { o.request_timeout_ms = 300; });
  struct Case {
    const char* what;
    const char* failure;
  } cases[] = {{"frame", "request deadline passed"}, {"body", "body slower than its floor"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    WireClient c(server_->Port());
    ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
    test::Bytes wire;
    if (std::string(k.what) == "frame") {
      uint8_t buf[FRAME_MAX];
      test::Bytes listing(21, 0);
      wire.assign(buf, buf + build_frame(c.session, 53, listing.data(), listing.size(), buf, sizeof buf));
    } else {
      c.SendFrame(60, {'a', '@', 'x', '.', 'e', 's', 0});
      ASSERT_EQ(c.ReadStatus(), REPLY_OK);
      wire = test::BackupWire(c).StreamBytes(test::noise(100'000, 1));
      c.Write(wire.data(), 1000);  // a good start
      wire.erase(wire.begin(), wire.begin() + 1000);
    }
    // One byte every 100 ms: each wait is far below the idle time-out of 10 s.
    bool closed = false;
    for (size_t i = 0; i < wire.size() && i < 100 && !closed; ++i) {
      c.Write(&wire[i], 1);
      closed = c.SeesClose(100);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log_.Has(k.failure));
  }
}

TEST_F(HardeningTest, AnotherProcessHoldingTheWriteLockStallsNoLogin) {
  Start();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE accounts SET blocked = blocked;", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // This session's write waits for the lock on its own connection...
  WireClient writer(server_->Port());
  ASSERT_EQ(writer.Login(test::keys_of(user_)), REPLY_OK);
  writer.SendFrame(5);
  // ...while other logins go through (the writer waits up to 10 s for the lock,
  // each of these reads up to 5 s).
  for (int i = 0; i < 3; ++i) {
    WireClient other(server_->Port());
    EXPECT_EQ(other.Login(test::keys_of(user_)), REPLY_OK) << "login " << i;
  }
  EXPECT_FALSE(writer.ReadField(1, 50).has_value()) << "the writer is still waiting for the lock";

  ASSERT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_EQ(writer.ReadStatus(), REPLY_OK);
  EXPECT_NE(writer.ReadU32().value_or(0), 0u);
}

TEST_F(HardeningTest, FloodsOfBadLoginsAndGarbageWriteABoundedLog) {
  Start();
  const int floods = 3 * server::LIMITED_LOG_LINES_PER_MINUTE;
  for (int i = 0; i < floods; ++i) {
    WireClient c(server_->Port());
    c.Write(test::Bytes(LOGIN_REQUEST_SIZE, 0xEE));
    EXPECT_TRUE(c.SeesClose());
  }
  for (int i = 0; i < floods; ++i) {
    WireClient c(server_->Port());
    EXPECT_EQ(c.SendLoginRequest(7, 99999), REPLY_WAIT);
  }
  // The server's own failure is an error line, and still one anyone can cause.
  ASSERT_TRUE(EditIndex("ALTER TABLE accounts RENAME TO accounts_away;"));
  for (int i = 0; i < floods; ++i) {
    WireClient c(server_->Port());
    EXPECT_EQ(c.SendLoginRequest(user_.group, user_.number), server::REPLY_SERVER_ERROR);
  }
  size_t lines = log_.Count("malformed login request") + log_.Count("login refused") + log_.Count("login of");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<size_t>(server::LIMITED_LOG_LINES_PER_MINUTE));
}

// One logged-in client repeating a refused request, or logging in and out in a
// loop, writes a bounded log, and another account's lines still get through.
TEST_F(HardeningTest, ALoggedInClientWritesABoundedLog) {
  Start();
  const int loops = 3 * server::ACCOUNT_LOG_LINES_PER_KIND;
  {
    WireClient c(server_->Port());
    ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
    test::Bytes listing(20, 0);
    listing.push_back(0);
    for (int i = 0; i < loops; ++i) {
      c.SendFrame(53, listing);  // a backup that is not there
      ASSERT_EQ(c.ReadStatus(), server::REPLY_SERVER_ERROR);
    }
  }
  for (int i = 0; i < loops; ++i) {
    WireClient c(server_->Port());
    ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
    c.SendFrame(2);
    EXPECT_TRUE(c.SeesClose());
  }
  WireClient o(server_->Port());
  ASSERT_EQ(o.Login(test::keys_of(other_)), REPLY_OK);
  o.SendFrame(2);
  EXPECT_TRUE(o.SeesClose());
  EXPECT_TRUE(test::eventually([&] { return log_.Has("[7/3002] session closed by logout"); }));

  // A kind's burst, and one line more at the end of a session that tells what it
  // held back; the rest is told once its period has passed or at the stop.
  const auto limit = static_cast<size_t>(server::ACCOUNT_LOG_LINES_PER_KIND);
  EXPECT_EQ(log_.Count("[7/3001] listing refused"), limit + 1);
  EXPECT_EQ(log_.Count("[7/3001] session opened"), limit + 1);
  EXPECT_LE(log_.Count("[7/3001]"), static_cast<size_t>(server::ACCOUNT_LOG_LINES_PER_MINUTE) + 3);
  EXPECT_EQ(test::lines_accounted(log_.Lines(), "[7/3001] listing refused"), static_cast<uint64_t>(loops));
  server_->Stop();
  EXPECT_EQ(test::lines_accounted(log_.Lines(), "[7/3001] session opened"), loops + 1u);
}

// Every line starts with its time (ISO 8601, milliseconds and offset) and level.
TEST_F(HardeningTest, EveryLogLineStartsWithItsTimeAndLevel) {
  Start();
  {
    WireClient bad(server_->Port());
    bad.Write(test::Bytes(LOGIN_REQUEST_SIZE, 0xEE));
    EXPECT_TRUE(bad.SeesClose());
  }
  WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  c.SendFrame(2);
  EXPECT_TRUE(c.SeesClose());
  EXPECT_TRUE(test::eventually([&] { return log_.Has("session closed by logout"); }));
  const std::regex stamped("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d (INFO|WARN|ERROR) .+");
  auto lines = log_.Lines();
  ASSERT_GE(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, stamped)) << l;
  EXPECT_TRUE(log_.Has(" WARN 127.0.0.1:")) << "a malformed login is a warning";
  EXPECT_TRUE(log_.Has("] session opened"));
}

TEST(LogLimiter, LetsABurstThroughEachPeriodAndTellsWhatItHeldBack) {
  using Clock = server::LogLimiter::Clock;
  server::LogLimiter limiter(2, std::chrono::seconds(60));
  Clock::time_point t0{};
  EXPECT_EQ(limiter.Pass("a", t0), "a");
  EXPECT_EQ(limiter.Pass("b", t0 + std::chrono::seconds(1)), "b");
  EXPECT_FALSE(limiter.Pass("c", t0 + std::chrono::seconds(2)).has_value());
  EXPECT_FALSE(limiter.Pass("d", t0 + std::chrono::seconds(59)).has_value());
  EXPECT_EQ(limiter.Pass("e", t0 + std::chrono::seconds(60)), "e (2 similar lines held back before it)");
  EXPECT_EQ(limiter.Pass("f", t0 + std::chrono::seconds(61)), "f");
}

TEST(LogLimiter, EachKeyHasItsOwnBurstAndTheKeysAreBounded) {
  using Clock = server::LogLimiter::Clock;
  server::LogLimiter limiter(1, std::chrono::seconds(60), 2);
  Clock::time_point t0{};
  EXPECT_EQ(limiter.Pass("a", "a1", t0), "a1");
  EXPECT_FALSE(limiter.Pass("a", "a2", t0).has_value());
  EXPECT_EQ(limiter.Pass("b", "b1", t0), "b1") << "another key is not held by the first";
  // A third key while both are busy: the keys start afresh rather than grow.
  EXPECT_EQ(limiter.Pass("c", "c1", t0 + std::chrono::seconds(1)), "c1");
  EXPECT_EQ(limiter.Pass("a", "a3", t0 + std::chrono::seconds(2)), "a3");
  EXPECT_FALSE(limiter.Pass("a", "a4", t0 + std::chrono::seconds(3)).has_value());
  EXPECT_EQ(limiter.Pass("a", "a5", t0 + std::chrono::seconds(62)), "a5 (1 similar lines held back before it)");
}

// A line that both an account's bound for its kind and its bound for all its
// lines held back before tells the count once: what both held.
TEST(LogLimiter, AnAccountsTwoBoundsTellOneCountWithALine) {
  using Clock = server::LogLimiter::Clock;
  std::vector<std::string> lines;
  server::ServerOptions o;
  o.log = [&](const std::string& l) { lines.push_back(l); };
  server::ServerShared shared(o);
  const Clock::time_point t0{};
  auto note = [&](const std::string& kind, Clock::time_point t) {
    shared.LogForAccount(server::LogLevel::Info, "7/1", kind, kind + " line", t);
  };
  const int per_kind = server::ACCOUNT_LOG_LINES_PER_KIND;
  for (int i = 0; i <= per_kind; ++i) note("a", t0);  // the kind's bound holds the last one
  // Other kinds fill the account's bound, which holds the one after.
  const int others = server::ACCOUNT_LOG_LINES_PER_MINUTE - per_kind + 9;
  for (int i = 0; i < others; ++i) note(std::string(1, static_cast<char>('b' + i % 7)), t0);
  lines.clear();
  note("a", t0 + std::chrono::minutes(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].find("a line")), "a line (10 similar lines held back before it)");
}

// What a bound holds back is taken once: early by its key or the start of its key
// (once in a period), once its period has passed, or all of it; a key forgotten to
// make room keeps its count.
TEST(LogLimiter, WhatItHeldBackIsTakenOnceAndNeverLost) {
  using Clock = server::LogLimiter::Clock;
  using std::chrono::seconds;
  const Clock::time_point t0{};
  auto told = [](const std::vector<server::LogLimiter::Held>& held) {
    std::vector<std::string> out;
    for (const auto& h : held) out.push_back(h.Told());
    return out;
  };
  server::LogLimiter limiter(1, seconds(60));
  for (const char* key : {"7/1 x", "7/1 y", "7/10 x", "7/1"})
    for (int i = 1; i <= 3; ++i) limiter.Pass(key, std::string(key) + " line " + std::to_string(i), t0);
  EXPECT_EQ(told(limiter.TakeEarly("7/1 ", true)),
            (std::vector<std::string>{"7/1 x line 3 (1 similar lines held back before it)",
                                      "7/1 y line 3 (1 similar lines held back before it)"}));
  EXPECT_EQ(told(limiter.TakeEarly("7/1")), std::vector<std::string>{"7/1 line 3 (1 similar lines held back before it)"});
  EXPECT_FALSE(limiter.Pass("7/1 x", "7/1 x line 4", t0 + seconds(2)));
  EXPECT_TRUE(limiter.TakeEarly("7/1 x").empty()) << "early once in a period";
  EXPECT_TRUE(limiter.TakeDue(t0 + seconds(59)).empty()) << "its period has not passed";
  EXPECT_EQ(told(limiter.TakeDue(t0 + seconds(60))),
            (std::vector<std::string>{"7/1 x line 4", "7/10 x line 3 (1 similar lines held back before it)"}));
  EXPECT_TRUE(limiter.TakeAll().empty()) << "each count is taken once";
  EXPECT_EQ(limiter.Pass("7/1 x", "after", t0 + seconds(61)), "after") << "and never told again";
  EXPECT_FALSE(limiter.Pass("7/1 x", "7/1 x again", t0 + seconds(62)));
  EXPECT_EQ(told(limiter.TakeEarly("7/1 x")), std::vector<std::string>{"7/1 x again"}) << "a new period";

  server::LogLimiter few(1, seconds(60), 2);
  EXPECT_TRUE(few.Pass("a", "a1", t0));
  EXPECT_FALSE(few.Pass("a", "a2", t0));
  EXPECT_TRUE(few.Pass("b", "b1", t0));
  EXPECT_TRUE(few.Pass("c", "c1", t0 + seconds(1))) << "every key was busy: they start afresh";
  EXPECT_EQ(told(few.TakeAll()), std::vector<std::string>{"a2"}) << "the count of a forgotten key stays";
}

// An account's lines held back are told when its session ends or their period
// passes, with what its other bound held back too; the lines before any login when
// their period passes or the server stops.
TEST(LogLimiter, EveryCountIsToldBySessionEndPeriodOrStop) {
  using Clock = server::LogLimiter::Clock;
  std::vector<std::string> lines;
  server::ServerOptions o;
  o.log = [&](const std::string& l) { lines.push_back(l); };
  server::ServerShared shared(o);
  const Clock::time_point t0 = Clock::now();
  const int per_kind = server::ACCOUNT_LOG_LINES_PER_KIND;
  auto flood = [&](const std::string& account, int n, Clock::time_point t) {
    for (int i = 0; i < n; ++i) shared.LogForAccount(server::LogLevel::Info, account, "a", account + " a line", t);
  };
  flood("7/1", per_kind + 3, t0);
  flood("7/10", per_kind + 5, t0);
  lines.clear();
  shared.TellHeldOfAccount("7/1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN 7/1 a line (2 similar lines held back before it)"), std::string::npos) << lines[0];
  lines.clear();
  shared.TellHeldDue(t0 + std::chrono::seconds(59));
  EXPECT_TRUE(lines.empty()) << "within its period a count waits for a line to go with";
  shared.TellHeldDue(t0 + std::chrono::minutes(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("7/10 a line (4 similar lines held back before it)"), std::string::npos) << lines[0];

  lines.clear();
  for (int i = 0; i < server::LIMITED_LOG_LINES_PER_MINUTE + 7; ++i) shared.Log(server::LogLevel::Warning, "early", true);
  shared.TellAllHeld();
  EXPECT_EQ(test::lines_accounted(lines, "early"), server::LIMITED_LOG_LINES_PER_MINUTE + 7u);
  EXPECT_EQ(lines.size(), server::LIMITED_LOG_LINES_PER_MINUTE + 1u);
}

// A session that leaves lines held back has them counted when it ends; a second
// session of the account in the same period, and the lines before a login, are
// counted when the server stops.
TEST_F(HardeningTest, HeldBackLinesAreCountedWhenTheSessionEndsAndWhenTheServerStops) {
  Start();
  const int refusals = server::ACCOUNT_LOG_LINES_PER_KIND + 10;
  for (bool logout : {true, false}) {
    WireClient c(server_->Port());
    ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
    test::BackupWire w(c);
    for (int i = 0; i < refusals; ++i) ASSERT_EQ(w.StartBackup(999999).first, server::REPLY_SERVER_ERROR);
    if (logout) c.SendFrame(2);
  }
  AwaitActive(0);
  EXPECT_EQ(test::lines_accounted(log_.Lines(), "full copy refused"), static_cast<uint64_t>(refusals));

  const int bad_logins = server::LIMITED_LOG_LINES_PER_MINUTE + 5;
  for (int i = 0; i < bad_logins; ++i) {
    WireClient bad(server_->Port());
    bad.Write(test::Bytes(LOGIN_REQUEST_SIZE, 0xEE));
    EXPECT_TRUE(bad.SeesClose());
  }
  AwaitActive(0);
  server_->Stop();
  EXPECT_EQ(test::lines_accounted(log_.Lines(), "full copy refused"), 2u * refusals);
  EXPECT_EQ(test::lines_accounted(log_.Lines(), "malformed login request"), static_cast<uint64_t>(bad_logins));
}

TEST_F(HardeningTest, AnAccountsDefinitionsStopAtTheLimit) {
  Start([](server::ServerOptions& o) { o.max_definitions = 2; });
  server::Account other = test::test_account(7, 3002);
  ASSERT_TRUE(server_->Index().PutAccount(other));
  WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  for (int i = 0; i < 2; ++i) {
    c.SendFrame(5);
    ASSERT_EQ(c.ReadStatus(), REPLY_OK);
    EXPECT_NE(c.ReadU32().value_or(0), 0u);
  }
  c.SendFrame(5);
  EXPECT_EQ(c.ReadStatus(), server::REPLY_SERVER_ERROR);
  EXPECT_EQ(server_->Index().Definitions(user_.group, user_.number).size(), 2u);

  WireClient o(server_->Port());
  ASSERT_EQ(o.Login(test::keys_of(other)), REPLY_OK);
  o.SendFrame(5);
  EXPECT_EQ(o.ReadStatus(), REPLY_OK) << "the limit is each account's own";
}

}  // namespace
}  // namespace brisko
