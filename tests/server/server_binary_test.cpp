// brisko-server as a program of its own: serve on a free port, add-user into a
// fresh client program folder, and that client logs in and out against it with its
// own command thread. Also the command line's refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "codec/cfg_format.h"
#include "core/keystore.h"
#include "jobs/update_thread.h"
#include "protocol/comm_thread.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/server.h"
#include "server/store.h"
#include "server/summary.h"
#include "backup_wire.h"
#include "server_child.h"
#include "server_test_support.h"
#include "support/eventually.h"
#include "support/fake_process_replacer.h"
#include "support/fixture.h"

namespace brisko {
namespace {

class ServerBinaryTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    data_ = test::make_temp_dir("brisko-server");
  }
  void TearDown() override {
    if (!HasFailure()) test::remove_tree(data_);
    ProgramFolderTest::TearDown();
  }
  std::string data_;
};

TEST_F(ServerBinaryTest, AddUserGivesAClientThatLogsInAndOutAtOnce) {
  test::Child server({"serve", "--data", data_, "--host", "127.0.0.1", "--port", "0", "--idle-timeout", "60"});
  ASSERT_TRUE(server.Started());
  auto listening = server.ReadLine();
  ASSERT_TRUE(listening.has_value()) << "the first line names the port";
  char host[64] = {};
  int port = 0;
  ASSERT_EQ(std::sscanf(listening->c_str(), "LISTENING %63s %d", host, &port), 2) << *listening;
  EXPECT_STREQ(host, "127.0.0.1");
  ASSERT_GT(port, 0);

  // The program folder is fresh: add-user writes its parameter file too.
  std::string said;
  ASSERT_EQ(test::run({"add-user", "--data", data_, "--group", "3", "--number", "90210", "--password", "clave1234",
                 "--quota", "1073741824", "--client", dir, "--server-port", std::to_string(port)},
                &said),
            0);
  EXPECT_EQ(said, "account 3/90210 created in " + data_ + " with a quota of 1073741824 bytes; client files written: " +
                      program_path(PARAM_FILE) + ", " + dir + "/etc/license1.dat, " + dir + "/etc/license2.dat, " + dir +
                      "/etc/license3.dat");

  // Start-up's part: parameter file, identity, key store with the saved password.
  ASSERT_EQ(cfg_read(program_path(PARAM_FILE), g().cfg), "");
  EXPECT_EQ(g().cfg.SERVER_PORT, std::to_string(port));
  g().zlib_in_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE);
  g().zlib_out_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE + 4);
  std::string account = test::read_file(program_path(g().cfg.LICENSE3));
  ASSERT_EQ(account.size(), KEY_BLOCK_SIZE);
  auto* a = reinterpret_cast<const uint8_t*>(account.data());
  g().user_group = get_u16le(a);
  g().user_number = get_u32le(a + 2);
  install_key_positions();
  ASSERT_EQ(unlock_key_store(), 1);

  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("Sesion iniciada."));
  EXPECT_EQ(rec.Panel(PANEL_QUOTA), "Cuota: 1.00 GB | Disponible: 1.00 GB");
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK) << rec.StatusText();
  EXPECT_NE(rec.StatusText().find("Finalizando sesión en el servidor de backup ... OK"), std::string::npos)
      << rec.StatusText();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << "SIGTERM stops the server cleanly";
}

TEST_F(ServerBinaryTest, ServeOffersTheUpdateFolderItIsGiven) {
  std::string offer = test::make_temp_dir("brisko-offer");
  test::write_file(offer + "/version", "9.0.0.0\n");
  ::mkdir((offer + "/files").c_str(), 0755);
  ::mkdir((offer + "/files/bin").c_str(), 0755);
  test::write_file(offer + "/files/bin/nuevo.so", "nuevo");
  test::Child server({"serve", "--data", data_, "--port", "0", "--updates", offer});
  ASSERT_TRUE(server.Started());
  int port = test::listening_port(server);
  ASSERT_GT(port, 0);
  ASSERT_EQ(test::run({"add-user", "--data", data_, "--group", "3", "--number", "4", "--password", "clave1234",
                       "--quota", "1048576", "--client", dir, "--server-port", std::to_string(port)}),
            0);
  ASSERT_EQ(cfg_read(program_path(PARAM_FILE), g().cfg), "");
  g().zlib_in_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE);
  g().zlib_out_buffer.resize(g().cfg.ZLIB_BUFFER_SIZE + 4);
  g().user_group = 3;
  g().user_number = 4;
  install_key_positions();
  ASSERT_EQ(unlock_key_store(), 1);

  test::FakeProcessReplacer replacer;
  TUpdateThread check(true);
  check.Resume();
  check.WaitFor();
  EXPECT_EQ(test::read_file(dir + "/update/bin/nuevo.so"), "nuevo") << rec.StatusText();
  EXPECT_EQ(replacer.Calls().size(), 1u);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  if (!HasFailure()) test::remove_tree(offer);
}

// add-user while a server runs on the same data folder: the server's later commits
// stay in its index. Were the index opened and closed outside SQLite in the
// server's process, the server would lose its locks on it, and add-user's exit
// would take itself for the index's last user and remove its log under the server.
TEST_F(ServerBinaryTest, AddUserWhileAServerRunsLeavesTheServersCommitsInItsIndex) {
  server::ServerOptions o;
  o.data_dir = data_;
  o.log = [](const std::string&) {};
  server::BackupServer running(o);
  ASSERT_TRUE(running.Start()) << running.Error();
  ASSERT_EQ(test::run({"add-user", "--data", data_, "--group", "3", "--number", "5", "--password", "clave1234",
                       "--quota", "1048576", "--client", dir, "--server-port", std::to_string(running.Port())}),
            0);
  const server::Account later = test::test_account(3, 6);
  ASSERT_TRUE(running.Index().PutAccount(later)) << running.Index().Error();

  // A new connection, as each session opens one, sees both.
  server::Store fresh;
  ASSERT_TRUE(fresh.Open(data_, false)) << fresh.Error();
  EXPECT_TRUE(fresh.FindAccount(3, 5).has_value()) << "the account add-user made";
  EXPECT_TRUE(fresh.FindAccount(later.group, later.number).has_value()) << "the server's commit after it";
}

// LISTENING stays the first line of standard output, for scripts; the log says
// where the server listens, where its data is and within what limits, and when it
// stops.
TEST_F(ServerBinaryTest, ServeSaysInItsLogWhatItServesAndWhenItStops) {
  const std::string log = data_ + "/server.log";
  test::Child server({"serve", "--data", data_, "--port", "0", "--max-definitions", "7", "--log", log});
  ASSERT_TRUE(server.Started());
  const int port = test::listening_port(server);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(test::eventually([&] { return test::read_file(log).find("listening on") != std::string::npos; }));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  const std::string text = test::read_file(log);
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT[0-9:.]{12}[+-]\\d\\d:\\d\\d";
  EXPECT_TRUE(std::regex_search(text, std::regex("^" + stamp + " INFO listening on 127\\.0\\.0\\.1:" +
                                                     std::to_string(port) + "; data in " + data_ + "; log to " +
                                                     log + " .*definitions per account: 7;")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " INFO stopped \\(SIGTERM\\)\n$"))) << text;
}

// A logged-in client sending deltas that do not apply, one after another: each is
// answered and the session goes on, the delta library's own lines reach the log
// file within its bound instead of standard error, and every line held back is
// counted in the log, the client's own at its logout and the library's when the
// server stops.
TEST_F(ServerBinaryTest, BadDeltasStayInTheBoundedLogAndEveryLineIsCounted) {
  const server::Account user = test::test_account(4, 77);
  {
    server::Store made;
    ASSERT_TRUE(made.Open(data_)) << made.Error();
    ASSERT_TRUE(made.PutAccount(user)) << made.Error();
  }
  const std::string log = data_ + "/server.log", err = data_ + "/stderr";
  test::Child server({"serve", "--data", data_, "--port", "0", "--log", log}, false, err);
  ASSERT_TRUE(server.Started());
  const int port = test::listening_port(server);
  ASSERT_GT(port, 0);

  const int deltas = server::ACCOUNT_LOG_LINES_PER_KIND + 40;
  {
    test::WireClient c(port);
    ASSERT_EQ(c.Login(test::keys_of(user)), REPLY_OK);
    test::BackupWire w(c);
    c.SendFrame(5);
    ASSERT_EQ(c.ReadStatus(), REPLY_OK);
    const uint32_t def = c.ReadU32().value_or(0);
    const uint64_t chain = w.StartBackup(def).second;
    ASSERT_EQ(w.StartIncrement(def, chain).status, REPLY_OK);
    ASSERT_EQ(w.SendNames({"/f"}).size(), 1u);
    w.SendTasks({{server::ACTION_FULL}});
    ASSERT_TRUE(w.SendBody(test::noise(10000, 3)));
    ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
    ASSERT_EQ(w.StartIncrement(def, chain).status, REPLY_OK);
    for (int i = 0; i < deltas; ++i) {
      auto answers = w.SendNames({"/f"});
      ASSERT_EQ(answers.size(), 1u);
      ASSERT_EQ(answers[0].status, REPLY_OK);
      w.SendTasks({{server::ACTION_DELTA}});
      ASSERT_TRUE(w.SendBody("no delta at all, " + std::to_string(i)));
      ASSERT_EQ(w.ReadConfirmation().status, server::REPLY_SERVER_ERROR) << i;
    }
    c.SendFrame(2);
    EXPECT_TRUE(c.SeesClose());
  }
  EXPECT_TRUE(test::eventually([&] { return test::read_file(log).find("session closed by logout") != std::string::npos; }));
  const auto before_stop = test::lines_of(test::read_file(log));
  EXPECT_EQ(test::lines_accounted(before_stop, "not applied"), static_cast<uint64_t>(deltas))
      << "the session's own lines, counted at its logout";
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  const auto lines = test::lines_of(test::read_file(log));
  EXPECT_EQ(test::read_file(err), "") << "nothing on standard error";
  EXPECT_EQ(test::lines_accounted(lines, "librsync: ERROR: "), 2u * deltas) << "two lines of the library per delta";
  size_t written = 0;
  for (const auto& l : lines) written += l.find("librsync: ") != std::string::npos;
  EXPECT_EQ(written, server::LIMITED_LOG_LINES_PER_MINUTE + 1u) << "a burst, then the count at the stop";
  for (const auto& l : lines) EXPECT_FALSE(l.empty()) << "no line is cut in two";
}

// An account is made once: adding it again would silently replace a working
// client's keys. A client folder that is not there is a typing mistake.
TEST_F(ServerBinaryTest, AddUserRefusesAnExistingAccountUnlessToldToResetItsPassword) {
  auto add = [&](const std::string& client, std::vector<std::string> extra, std::string* said) {
    std::vector<std::string> args = {"add-user", "--data", data_, "--group", "3", "--number", "4",
                                     "--password", "clave1234", "--quota", "1048576", "--client", client};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run(args, said);
  };
  std::string said;
  ASSERT_EQ(add(dir, {}, &said), 0);
  const std::string key_store = dir + "/etc/license1.dat";
  const std::string first = test::read_file(key_store);

  EXPECT_EQ(add(dir, {}, &said), 1);
  EXPECT_EQ(said, "");
  EXPECT_EQ(test::read_file(key_store), first) << "the working client keeps its keys";
  server::NewUser again;
  again.data_dir = data_;
  again.group = 3;
  again.number = 4;
  again.password = "otra";
  again.client_dir = dir;
  std::string why;
  EXPECT_FALSE(server::add_user(again, &why));
  EXPECT_EQ(why, "account 3/4 exists already; --reset-password gives it new keys and this password");

  ASSERT_EQ(add(dir, {"--reset-password"}, &said), 0);
  EXPECT_EQ(said.rfind("account 3/4 given a new password in " + data_, 0), 0u) << said;
  EXPECT_NE(test::read_file(key_store), first);

  const std::string missing = dir + "/no-such-folder";
  EXPECT_EQ(add(missing, {"--reset-password"}, &said), 1);
  again.client_dir = missing;
  again.reset_password = true;
  EXPECT_FALSE(server::add_user(again, &why));
  EXPECT_EQ(why, "the client folder " + missing + " does not exist");
  struct stat st;
  EXPECT_NE(::stat(missing.c_str(), &st), 0) << "no folder is made in its place";
}

TEST_F(ServerBinaryTest, CommandLineMistakesAreRefused) {
  std::string client = dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2},
      {{"run"}, 2},
      {{"serve"}, 2},
      {{"serve", "--data"}, 2},
      {{"serve", "--data", data_, "--port", "65536"}, 2},
      {{"serve", "--data", data_, "--idle-timeout", "0"}, 2},
      {{"serve", "--data", data_, "--wait-interval", "x"}, 2},
      {{"serve", "--data", data_, "--login-timeout", "0"}, 2},
      {{"serve", "--data", data_, "--max-connections", "-1"}, 2},
      {{"serve", "--data", data_, "--max-per-address", "many"}, 2},
      {{"serve", "--data", data_, "--max-definitions", "1.5"}, 2},
      {{"serve", "--data", data_, "--host", "::1"}, 2},  // no IPv4 address
      {{"serve", "--data", data_, "--verbose"}, 2},
      {{"serve", "--data", data_, "--updates"}, 2},
      {{"serve", "--data", data_, "--updates", data_ + "/no-such-offer"}, 1},  // no version to offer
      {{"add-user", "--data", data_, "--group", "65536", "--number", "1", "--password", "p", "--quota", "1",
        "--client", client},
       2},
      {{"add-user", "--data", data_, "--group", "1", "--number", "-1", "--password", "p", "--quota", "1",
        "--client", client},
       2},
      {{"add-user", "--data", data_, "--group", "1", "--number", "1", "--quota", "1", "--client", client}, 2},
      {{"add-user", "--data", data_, "--group", "1", "--number", "1", "--password", "", "--quota", "1",
        "--client", client},
       2},
      {{"add-user", "--data", data_, "--group", "1", "--group", "2", "--number", "1", "--password", "p",
        "--quota", "1", "--client", client},
       2},
      {{"block-user", "--data", data_, "--group", "1", "--number", "77"}, 1},  // no such account
  };
  for (const auto& k : cases) {
    std::string shown;
    for (auto& a : k.args) shown += a + " ";
    EXPECT_EQ(test::run(k.args), k.code) << shown;
  }
  struct stat st;
  EXPECT_NE(::stat((client + "/etc/license1.dat").c_str(), &st), 0) << "a refused add-user writes no key store";
}

// A data folder or a host that is not there is refused before anything is made: no
// folder, no index, no log.
TEST_F(ServerBinaryTest, AFolderOrHostThatIsNotThereIsRefusedBeforeAnythingIsMade) {
  const std::string missing = data_ + "/no-such-folder";
  const std::string bare = data_ + "/bare";  // a folder, but no server's
  ASSERT_EQ(::mkdir(bare.c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"summary", "--data", missing}, 1},
      {{"summary", "--data", bare}, 1},
      {{"block-user", "--data", missing, "--group", "1", "--number", "1"}, 1},
      {{"block-user", "--data", bare, "--group", "1", "--number", "1", "--unblock"}, 1},
      {{"serve", "--data", missing, "--host", "::1", "--port", "0", "--log", missing + "/log"}, 2},
  };
  for (const auto& k : cases) {
    std::string shown;
    for (auto& a : k.args) shown += a + " ";
    EXPECT_EQ(test::run(k.args), k.code) << shown;
    struct stat st;
    EXPECT_NE(::stat(missing.c_str(), &st), 0) << shown;
    EXPECT_EQ(test::entries_of(bare).size(), 0u) << shown;
  }

  // The reasons the commands give.
  std::string why, text;
  struct Reason {
    std::string dir, text;
  } reasons[] = {{missing, "there is no data folder " + missing},
                 {bare, bare + " is not a server's data folder: it holds no index.sqlite"}};
  for (const auto& r : reasons) {
    EXPECT_FALSE(server::block_user(r.dir, 1, 1, true, &why));
    EXPECT_EQ(why, r.text);
    EXPECT_FALSE(server::store_summary(r.dir, false, &text, &why));
    EXPECT_EQ(why, r.text);
  }

  // A host name is resolved, and the server listens on its address.
  test::Child server({"serve", "--data", missing, "--host", "localhost", "--port", "0"});
  ASSERT_TRUE(server.Started());
  auto listening = server.ReadLine();
  ASSERT_TRUE(listening.has_value());
  EXPECT_TRUE(std::regex_match(*listening, std::regex("LISTENING 127\\.0\\.0\\.1 [1-9][0-9]*"))) << *listening;
}

}  // namespace
}  // namespace brisko
