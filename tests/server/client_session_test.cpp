// The client's own command thread against the backup server, both in this process:
// an account made by add-user into the test's program folder, then login,
// definitions, key upload, refusals and the client's keep-alive thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "codec/cfg_format.h"
#include "core/log.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/exchange.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/server.h"
#include "server/store.h"
#include "server_test_support.h"
#include "server_with_client.h"
#include "support/client_account.h"
#include "support/eventually.h"
#include "support/fixture.h"
#include "support/keepalive_thread.h"

namespace brisko {
namespace {

using test::CMD_ECHO_AFTER_KEEPALIVES;
using test::eventually;
constexpr uint16_t GROUP = 12;

// A definition list of three records with the given ids.
std::string def_list(uint32_t a, uint32_t b, uint32_t c) {
  std::string out;
  auto add = [&](const char* name, uint32_t id) {
    out += name;
    out += '\n';
    uint8_t w[8];
    put_u32le(w, id);
    put_u32le(w + 4, 2);
    out.append(reinterpret_cast<char*>(w), 8);
  };
  add("Documentos", a);
  add("Fotos", b);
  add("Correo", c);
  return out;
}

class ClientSessionTest : public test::ServerWithClientTest {
 protected:
  void AddCommands(server::BackupServer& s) override { test::add_echo_after_keepalives(s); }
  void TearDown() override {
    test::stop_keepalive_thread();
    ServerWithClientTest::TearDown();
  }

  // A new account written into the program folder, loaded and unlocked the way
  // start-up does it.
  void MakeClient(uint32_t number, bool keep_key) {
    server::NewUser u = NewUser(GROUP, number);
    u.keep_key = keep_key;
    ASSERT_NO_FATAL_FAILURE(test::add_client_account(u));
    g().cfg.T_SER = 2;  // a keep-alive period of one second
  }

  bool ServerLogged(const std::string& needle) { return log_.Has(needle); }
};

TEST_F(ClientSessionTest, LoginRegistersNewDefinitionsInOrderAndLogsOut) {
  MakeClient(501, false);
  ::mkdir(Path("etc/bdef").c_str(), 0755);
  test::write_file(Path("etc/bdef/bdef"), def_list(0, 7, 0));

  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus("Sesion iniciada."));
  EXPECT_EQ(rec.Panel(PANEL_QUOTA), "Cuota: 10.00 MB | Disponible: 10.00 MB");
  auto ids = server_->Index().Definitions(GROUP, 501);
  ASSERT_EQ(ids.size(), 2u) << "exactly two new ids for the two records with id 0";
  EXPECT_EQ(test::read_file(Path("etc/bdef/bdef")), def_list(ids[0], 7, ids[1]))
      << "the first and third records get the ids in the order the server gave them";

  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  EXPECT_NE(rec.StatusText().find("Finalizando sesión en el servidor de backup ... OK"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return ServerLogged("session closed by logout"); }));
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
}

TEST_F(ClientSessionTest, KeyBlockIsUploadedOnlyWhenUnlockedAndAsked) {
  struct Case {
    uint32_t number;
    bool keep_key;
    bool unlocked;
    bool uploaded;
  } cases[] = {
      {601, true, true, true},
      {602, true, false, false},  // asked, but the key store is locked
      {603, false, true, false},  // unlocked, but not asked
  };
  for (const auto& k : cases) {
    MakeClient(k.number, k.keep_key);
    g().key_store_unlocked = k.unlocked;
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << k.number;
    ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK) << k.number;
    // The upload has no reply: the logout's arrival shows the server has read it.
    ASSERT_TRUE(eventually([&] {
      return ServerLogged("[" + std::to_string(GROUP) + "/" + std::to_string(k.number) + "] session closed by logout");
    }));
    auto kept = server_->Index().FindUploadedKey(GROUP, k.number);
    EXPECT_EQ(kept.has_value(), k.uploaded) << k.number;
    if (kept) {
      EXPECT_EQ(kept->key_text, std::string(g().key_ctx_access.KeyText));
      std::string block = test::read_file(program_path(g().cfg.LICENSE1));
      EXPECT_EQ(std::string(kept->key_block.begin(), kept->key_block.end()), block);
    }
  }
}

TEST_F(ClientSessionTest, RefusedLoginsShowTheirMessageAndCloseTheSocket) {
  struct Case {
    const char* fault;
    std::function<void()> spoil;
    const char* line;
    const char* server_note;
  } cases[] = {
      {"unknown user", [] { g().user_number = 999; }, "Fallo de inicio de sesión. Usuario desconocido.",
       "unknown user"},
      {"blocked user",
       [this] {
         std::string e;
         ASSERT_TRUE(server::block_user(data_, GROUP, 701, true, &e)) << e;
       },
       "Fallo de inicio de sesión. Usuario bloqueado.", "blocked"},
      {"wrong stored key 1", [] { g().key_ctx_stored1.KeyText[0] ^= 1; },
       "Fallo de inicio de sesión. Error en la autentificación.", "wrong answer"},
  };
  for (const auto& k : cases) {
    MakeClient(701, false);
    rec.Clear();
    k.spoil();
    EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_FAILED) << k.fault;
    EXPECT_EQ(rec.Lines(clRed), std::vector<std::string>{k.line}) << k.fault;
    EXPECT_FALSE(wire_socket().Connected()) << k.fault;
    EXPECT_TRUE(eventually([&] { return ServerLogged(k.server_note); })) << k.fault;
    EXPECT_EQ(session().current_key_ctx, &g().key_ctx_login);
    EXPECT_EQ(rec.Boxes().size(), std::strcmp(k.fault, "blocked user") == 0 ? 1u : 0u) << k.fault;
    std::string e;
    ASSERT_TRUE(server::block_user(data_, GROUP, 701, false, &e)) << e;
  }
}

// Fault caught: new keys written over a client's key store before the index took
// them, so an index that refuses the update leaves a client that can never log in.
TEST_F(ClientSessionTest, NewKeysTheIndexRefusesLeaveTheClientsStoreAsItWas) {
  MakeClient(901, false);
  std::string before[3];
  const std::string* names[3] = {&g().cfg.LICENSE1, &g().cfg.LICENSE2, &g().cfg.LICENSE3};
  for (int i = 0; i < 3; ++i) before[i] = test::read_file(program_path(*names[i]));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ + "/" + server::INDEX_FILE).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  server::NewUser u = NewUser(GROUP, 901, 1024);
  u.password = "otraclave";
  std::string error;
  EXPECT_FALSE(server::add_user(u, &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test::read_file(program_path(*names[i])), before[i]) << *names[i];
    struct stat st;
    EXPECT_NE(::stat((program_path(*names[i]) + ".new").c_str(), &st), 0) << "no leftover beside " << *names[i];
  }
  ASSERT_EQ(unlock_key_store(), 1);
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK) << rec.StatusText();
  EXPECT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
}

// Client operations run on the exchange's own thread, as the jobs' operations do.
constexpr uint32_t OP_TEST = 249;
uint32_t run_body(std::function<void(TCommThread&)> body) {
  return run_comm_operation(g(), session(), OP_TEST, [&body](TCommThread& t) { t.Body = body; });
}

// Lets the keep-alive thread send `count` keep-alives of the chosen form, then
// switches it off; returns the keep-alive bytes sent.
uint64_t keepalives(bool framed, int count) {
  uint64_t before = session().bytes_sent;
  uint64_t each = framed ? FRAME_HEADER_SIZE : 1;
  keepalive_switch(true, framed);
  bool sent = eventually([&] { return session().bytes_sent >= before + each * count; });
  keepalive_switch(false);
  EXPECT_TRUE(sent);
  return session().bytes_sent - before;
}

TEST_F(ClientSessionTest, TheClientsKeepAlivesArriveAndAreNeverAnswered) {
  MakeClient(801, false);
  ASSERT_EQ(run_exchange(g(), session(), OP_LOGIN), RESULT_OK);
  start_keepalive_thread(g(), session());

  // Framed, between requests: the next request's reply is the next thing to arrive.
  uint64_t framed_bytes = keepalives(true, 2);
  EXPECT_EQ(framed_bytes % FRAME_HEADER_SIZE, 0u);
  uint32_t id = 0;
  EXPECT_EQ(run_body([&](TCommThread& t) {
              uint8_t status = 0;
              if (!send_frame(&t, 5) || !recv_status(&t, &status) || status != REPLY_OK) return;
              if (recv_u32(&t, &id)) t.Result = RESULT_OK;
            }),
            RESULT_OK);
  EXPECT_EQ(server_->Index().Definitions(GROUP, 801), std::vector<uint32_t>{id});

  // Bare, while the server waits for a Size: each byte is skipped, none answered.
  uint32_t echoed = 0, skipped = 0;
  uint64_t bare_bytes = 0;
  EXPECT_EQ(run_body([&](TCommThread& t) {
              if (!send_frame(&t, CMD_ECHO_AFTER_KEEPALIVES)) return;
              bare_bytes = keepalives(false, 2);
              // The Size leaves after the client's work, not on the keep-alive's heels.
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              uint8_t size[4];
              put_u32le(size, 123456);
              pc1_encrypt_field(*session().current_key_ctx, size, sizeof size);
              uint8_t status = 0;
              if (!send_step(&t, size, sizeof size) || !recv_status(&t, &status) || status != REPLY_OK) return;
              if (recv_u32(&t, &echoed) && recv_u32(&t, &skipped)) t.Result = RESULT_OK;
            }),
            RESULT_OK);
  EXPECT_EQ(echoed, 123456u);
  EXPECT_GE(bare_bytes, 2u);
  EXPECT_EQ(skipped, bare_bytes) << "every bare keep-alive sent was skipped";

  ASSERT_EQ(run_exchange(g(), session(), OP_LOGOUT), RESULT_OK);
  EXPECT_TRUE(eventually([&] { return ServerLogged("session closed by logout"); }));
  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
}

}  // namespace
}  // namespace brisko
